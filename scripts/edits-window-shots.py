#!/usr/bin/env python3
"""Pictures of edits in the real window (WebKitGTK) under Xvfb, light and dark, at 1280x800 or
800x600 (SHOT_SIZE): an image's quick preview with "sun" typed into its "Add tags..." field and the
suggestions shown, after one Escape (the list closed, the preview open) and after a second (the
preview closed); a smart folder's panel with its Results count of over a thousand; View Settings
on a folder; the folder chooser with a path typed and entered. The page walks itself
(scripts/edits-window-shots.js) and asks for the typing and the keys, which go through real input
(XTest); each picture is taken once the screen is still, as
window-ux-<item>-<screen>-<theme>-<size>.png.
The screen is 1280x800 for both sizes, as in scripts/layout-window-shots.py.
Usage: SHOT_SIZE=800x600 xvfb-run -a -s "-screen 0 1280x800x24" scripts/edits-window-shots.py <lumora> <out-dir>"""
import json
import os
import time
import uuid

import smoke

# over a thousand, to see the counts' digit groups
smoke.LIBRARY_IMAGES = 1200
ITEM = {'preview-not-opened': 2, 'suggestions': 2, 'escape-once': 2, 'escape-twice': 2, 'pick-escape-folder': 1, 'pick-escape-image': 1, 'smart-folder': 7, 'view-settings': 7, 'chooser-path': 3, 'chooser-native': 3}
plain_seed = smoke.seed


def seed(lumora, data_dir, root, prefs, log_path):
    """seed()'s workspace with the tags "sunset" under "sky" and a smart folder of every image."""
    index = plain_seed(lumora, data_dir, root, prefs, log_path)
    with open(log_path, 'a') as log:
        serve = smoke.Serve(lumora, log)
        try:
            serve.ipc('db_open_profile_db', {'appDataDir': data_dir})
            serve.ipc('db_switch_workspace', {**index, 'appDataDir': data_dir})
            at = smoke.now()
            ids = {'sunset': str(uuid.uuid4()), 'sky': str(uuid.uuid4())}
            for name, id_ in ids.items():
                serve.ipc('db_create_one_tag', {'entity': {'id': id_, 'kind': 'tag', 'workspaceId': index['workspaceId'], 'name': name, 'createdAt': at, 'updatedAt': at}})
            tree = {'nodes': {ids['sky']: None, ids['sunset']: ids['sky']}, 'childOrder': {'root': [ids['sky']], ids['sky']: [ids['sunset']]}}
            serve.ipc('db_create_one_tag_hierarchy', {'entity': {'id': str(uuid.uuid4()), 'kind': 'tagHierarchy', 'workspaceId': index['workspaceId'], 'name': 'Sky',
                                                                 'customMetadata': json.dumps(tree), 'createdAt': at, 'updatedAt': at}})
            workspace = next(w for w in serve.ipc('db_get_many_workspace', {}) if w['id'] == index['workspaceId'])
            record = {'id': str(uuid.uuid4()), 'name': 'All images', 'query': '', 'filters': [{'type': 'fileType', 'values': ['image']}],
                      'sort': {'field': 'createdAt', 'direction': 'desc'}, 'createdAt': at, 'updatedAt': at}
            serve.ipc('db_update_one', {'entity': {**workspace, 'smartFolders': json.dumps([record])}})
            serve.ipc('db_close_workspace', {})
        finally:
            serve.stop()
    return index


smoke.seed = seed


def asked(word, line, x, win, seeded):
    """The walk's asks for real input, and what it saw."""
    if word[1] == 'need':
        word = word[:-1]  # the ask's number
        x.focus(win)
        if word[2] == 'type':
            bx, by, bw, bh = (int(v) for v in word[3:7])
            x.click(bx + bw // 2, by + bh // 2)
            time.sleep(0.5)
            if word[7] == 'replace':
                x.press('Control_L', 'a')
            x.type(' '.join(word[8:]).replace('ROOT', seeded['workspaceRoot']))
            if word[7] == 'replace':
                x.press('Return')
        elif word[2] == 'click':
            bx, by, bw, bh = (int(v) for v in word[3:7])
            x.click(bx + bw // 2, by + bh // 2)
        elif word[2] == 'key':
            x.press(word[3])
    elif word[1] == 'saw':
        print(line, flush=True)


def one_run(lumora, out, theme, width, height, tmp):
    taken = smoke.walked_shots(
        lumora, tmp, theme, width, height, 'edits', 600,
        lambda screen: os.path.join(out, f'window-ux-{ITEM.get(screen, 0)}-{screen}-{theme}-{width}x{height}.png'),
        prepare=smoke.remember_workspace, asked=asked)
    return sorted(set(ITEM) - taken - {'preview-not-opened', 'chooser-path' if 'chooser-native' in taken else 'chooser-native'})


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'edits')
