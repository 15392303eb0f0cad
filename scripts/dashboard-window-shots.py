#!/usr/bin/env python3
"""Pictures of the dashboard in the real window (WebKitGTK) under Xvfb: the
page of a seeded workspace and each of its dialogs (release notes, extension,
help, customise), light and dark, at 1280x800 or 800x600 (SHOT_SIZE), as
pages-dashboard-<screen>-<theme>-<width>.png.
The page walks itself (scripts/dashboard-window-shots.js); this side seeds a
small workspace, starts the window and takes each picture once the page says
the screen is up and the screen shows it.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/dashboard-window-shots.py <lumora> <out-dir>"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('smoke', os.path.join(here, 'desktop-smoke.py'))
smoke = importlib.util.module_from_spec(spec)
spec.loader.exec_module(smoke)
# A small library: the pictures are of the dashboard, not of the grid.
smoke.LIBRARY_IMAGES = 24
SCREENS = ('full', 'whats-new', 'extension', 'help', 'customize')


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env, _, _ = smoke.seeded_window_env(lumora, home, theme, os.path.join(here, 'dashboard-window-shots.js'))
    report = env['LUMORA_TEST_REPORT']
    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, env, width, height, so, se)
    try:
        taken = set()
        for line in smoke.page_reports(report, 'dashboard', 300):
            word = line.split()
            if word[1] == 'ready':
                x.move(width - 4, height - 4)  # no hover on the page
                smoke.shot_when_painted(x, word, width, height, os.path.join(out, f'pages-dashboard-{word[2]}-{theme}-{width}.png'))
                taken.add(word[2])
            if word[1] == 'done':
                return sorted(set(SCREENS) - taken)
    finally:
        smoke.stop_window(proc)


if __name__ == '__main__':
    try:
        smoke.shots_in_both_themes(one_run, 'dashboard')
    except smoke.Failure as e:
        sys.exit(f'dashboard window shots: FAIL: {e}')
