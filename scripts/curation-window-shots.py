#!/usr/bin/env python3
"""Pictures of a search typed in the overlay and a bulk edit in the real window
(WebKitGTK) under Xvfb, light and dark, at 1280x800 or 800x600 (SHOT_SIZE):
a returning user's workspace of LIBRARY_IMAGES images (default 300); a query of
four words typed key by key into the overlay, its results flung with 60 wheel
notches; then every image of the Library folder selected, a name typed into
the bulk editor's Creator field and saved. Every step goes through real input
(XTest), at places the page names (scripts/curation-window-shots.js); each
picture is taken once the screen is still, as curation-<step>-<theme>-<width>.png.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/curation-window-shots.py <lumora> <out-dir>"""
import os
import time

import smoke

here = os.path.dirname(os.path.abspath(__file__))
smoke.LIBRARY_IMAGES = int(os.environ.get('LIBRARY_IMAGES', '300'))
QUERY = os.environ.get('QUERY', 'image 0 library jpg')


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env, data_dir, seeded = smoke.seeded_window_env(lumora, home, theme, os.path.join(here, 'curation-window-shots.js'))
    smoke.remember_workspace(data_dir, seeded)
    taken = []

    def shot(x, step):
        name = f'curation-{step}-{theme}-{width}.png'
        with open(os.path.join(out, name), 'wb') as f:
            f.write(smoke.png(width, height, smoke.still_screen(x, width, height)))
        taken.append(step)
        print(f'took {name}', flush=True)

    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, env, width, height, so, se)
    try:
        time.sleep(6)
        x.focus(win)
        x.move(width // 2, height // 2)
        x.press('Control_L', 'k')
        time.sleep(1.5)
        x.type(QUERY)
        shot(x, 'search-typed')
        x.move(width // 2, int(height * 0.6))
        for _ in range(60):
            x.button(True, 5)
            x.button(False, 5)
            time.sleep(0.016)
        shot(x, 'search-flung')
        # the first Escape leaves the field, the second closes the overlay
        x.press('Escape')
        time.sleep(0.5)
        x.press('Escape')
        time.sleep(1)
        shot(x, 'search-closed')
        # The Library folder, one of its tiles, then every image of it selected.
        seen = {}
        reports = smoke.page_reports(env['LUMORA_TEST_REPORT'], 'curation', 120)

        def at(key, fresh=False):
            if fresh:
                seen.pop(key, None)
            while key not in seen:
                word = next(reports).split()
                if word[1] == 'at':
                    seen[word[2]] = [int(v) for v in word[3:7]]
                elif word[1] == 'saved':
                    seen['saved'] = True
            return seen.pop(key)

        def centre(key, fresh=False):
            bx, by, bw, bh = at(key, fresh)
            return bx + bw // 2, by + bh // 2
        x.click(*centre('library'))
        time.sleep(1)
        x.click(*centre('tile', fresh=True))
        time.sleep(0.5)
        x.press('Control_L', 'a')
        cx, cy = centre('creator')
        time.sleep(1)
        shot(x, 'bulk-editor')
        x.click(cx, cy)
        x.type('Ann Example')
        x.click(*centre('save'))
        at('saved')
        shot(x, 'bulk-saved')
    finally:
        smoke.stop_window(proc)
    return sorted({'search-typed', 'search-flung', 'search-closed', 'bulk-editor', 'bulk-saved'} - set(taken))


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'curation')
