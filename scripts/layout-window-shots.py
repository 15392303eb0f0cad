#!/usr/bin/env python3
"""Pictures of a small window's screens in the real window (WebKitGTK) under
Xvfb, light and dark, at 1280x800 or 800x600 (SHOT_SIZE): a folder under the
collapsed getting-started pill, a dialog, the New canvas form, the canvas's Add
to canvas picker on its Folders tab, the canvas with Outline and a selection,
its zoom popover and the graph, as window-ux-<item>-<screen>-<theme>-<size>.png.
The page walks itself (scripts/layout-window-shots.js); this side seeds a small
workspace the kept state opens, with the pill collapsed, and takes each picture
once the page says the screen is up and the screen has gone still.
The screen is 1280x800 for both sizes: a window filling an 800x600 screen often showed only its
background while the page ran on (2026-12-31).
Usage: SHOT_SIZE=800x600 xvfb-run -a -s "-screen 0 1280x800x24" scripts/layout-window-shots.py <lumora> <out-dir>"""
import json
import os

import smoke

smoke.LIBRARY_IMAGES = 24
# the zoom popover's hint is its own item; the rest are the small window's
ITEM = {'zoom-popover': 8}
SCREENS = ('folder-pill', 'dialog', 'new-canvas', 'add-to-canvas-folders', 'canvas-outline-selection', 'zoom-popover', 'graph')


def collapsed_pill(data_dir, user_id):
    """The getting-started checklist kept as a new user leaves it: nothing done, folded to its pill."""
    path = os.path.join(data_dir, 'interface-state.json')
    with open(path) as f:
        state = json.load(f)
    state['lumora-tutorial-storage'] = json.dumps({'state': {'byUser': {user_id: {'completed': [], 'dismissed': False, 'collapsed': True}}}, 'version': 0})
    with open(path, 'w') as f:
        json.dump(state, f)


def prepare(data_dir, seeded):
    smoke.remember_workspace(data_dir, seeded)
    collapsed_pill(data_dir, seeded['userId'])


def one_run(lumora, out, theme, width, height, tmp):
    taken = smoke.walked_shots(
        lumora, tmp, theme, width, height, 'layout', 300,
        lambda screen: os.path.join(out, f'window-ux-{ITEM.get(screen, 4)}-{screen}-{theme}-{width}x{height}.png'),
        prepare=prepare)
    return sorted(set(SCREENS) - taken)


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'layout')
