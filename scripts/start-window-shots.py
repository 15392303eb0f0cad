#!/usr/bin/env python3
"""Pictures of a returning user's start in the real window (WebKitGTK) under
Xvfb: a small seeded workspace the kept state names, the window started
STARTS times per theme (default 5), the screen taken every 0.25 s from the
window's appearance for SECONDS (default 6), each new picture written as
start-<theme>-<width>-<run>-<ms>.png (the ms since the window showed). Looked
at in order, they show every screen a start passes through on its way.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/start-window-shots.py <lumora> <out-dir>"""
import os
import time

import smoke

smoke.LIBRARY_IMAGES = 24
STARTS = int(os.environ.get('STARTS', '5'))
SECONDS = float(os.environ.get('SECONDS', '6'))


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env, data_dir, seeded = smoke.seeded_window_env(lumora, home, theme)
    smoke.remember_workspace(data_dir, seeded)
    for run in range(1, STARTS + 1):
        with open(os.path.join(home, f'stdout-{run}.txt'), 'w') as so, open(os.path.join(home, f'stderr-{run}.txt'), 'w') as se:
            proc, x, _ = smoke.start_window(lumora, env, width, height, so, se)
        try:
            shown, last, taken = time.monotonic(), None, 0
            while time.monotonic() - shown < SECONDS:
                rows = x.grab(width, height)
                if rows != last:
                    ms = int((time.monotonic() - shown) * 1000)
                    with open(os.path.join(out, f'start-{theme}-{width}-{run}-{ms:05d}.png'), 'wb') as f:
                        f.write(smoke.png(width, height, rows))
                    last, taken = rows, taken + 1
                time.sleep(0.25)
            print(f'start {theme} {width} run {run}: {taken} pictures', flush=True)
        finally:
            smoke.stop_window(proc)
    return []


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'start')
