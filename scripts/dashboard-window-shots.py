#!/usr/bin/env python3
"""Pictures of the dashboard in the real window (WebKitGTK) under Xvfb: the
page of a seeded workspace and each of its dialogs (release notes, extension,
help, customise), light and dark, at 1280x800 or 800x600 (SHOT_SIZE), as
pages-dashboard-<screen>-<theme>-<width>.png.
The page walks itself (scripts/dashboard-window-shots.js); this side seeds a
small workspace, starts the window and takes each picture once the page says
the screen is up and the screen shows it.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/dashboard-window-shots.py <lumora> <out-dir>"""
import os

import smoke

# A small library: the pictures are of the dashboard, not of the grid.
smoke.LIBRARY_IMAGES = 24
SCREENS = ('full', 'whats-new', 'extension', 'help', 'customize')


def one_run(lumora, out, theme, width, height, tmp):
    taken = smoke.walked_shots(lumora, tmp, theme, width, height, 'dashboard', 300,
                               lambda screen: os.path.join(out, f'pages-dashboard-{screen}-{theme}-{width}.png'))
    return sorted(set(SCREENS) - taken)


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'dashboard')
