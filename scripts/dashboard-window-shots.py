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
import shutil
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('smoke', os.path.join(here, 'desktop-smoke.py'))
smoke = importlib.util.module_from_spec(spec)
spec.loader.exec_module(smoke)
# A small library: the pictures are of the dashboard, not of the grid.
smoke.LIBRARY_IMAGES = 24
SCREENS = ('full', 'whats-new', 'extension', 'help', 'customize')


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env = smoke.private_env(home)
    # As in scripts/desktop-smoke: WebKit's GPU painting thread crashes in Xvfb's software rasteriser.
    env.update(WEBKIT_SKIA_ENABLE_CPU_RENDERING='1', LUMORA_TEST_REPORT=os.path.join(home, 'report.txt'),
               LUMORA_TEST_SCRIPT=os.path.join(here, 'dashboard-window-shots.js'))
    data_dir = os.path.join(env['XDG_DATA_HOME'], 'com.lumoraapp.lumora')
    content = os.path.join(home, 'content')
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(env)
    try:
        smoke.seed(lumora, data_dir, content, f'{{"theme":"{theme}"}}', os.path.join(home, 'serve.txt'))
    finally:
        os.environ.clear()
        os.environ.update(saved)
    report = env['LUMORA_TEST_REPORT']
    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, env, width, height, so, se)
    try:
        taken = set()
        for line in smoke.page_reports(report, 'dashboard', 300):
            word = line.split()
            if word[1] == 'ready':
                x.move(width - 4, height - 4)  # no hover on the page
                if len(word) == 10:
                    # Taken once the key element shows in its own colour: the screen trails the page.
                    bx, by, bw, bh, r, g, b = (int(v) for v in word[3:])
                    painted = time.monotonic() + 30
                    while smoke.share_of(x.grab(width, height), (bx, by, bw, bh), (r, g, b)) < 0.3:
                        if time.monotonic() > painted:
                            raise smoke.Failure(f'the screen never painted {word[2]} ({r},{g},{b} in {bx},{by} {bw}x{bh})')
                        time.sleep(0.25)
                rows = smoke.still_screen(x, width, height)
                name = f'pages-dashboard-{word[2]}-{theme}-{width}.png'
                with open(os.path.join(out, name), 'wb') as f:
                    f.write(smoke.png(width, height, rows))
                taken.add(word[2])
                print(f'took {name}', flush=True)
            if word[1] == 'done':
                return sorted(set(SCREENS) - taken)
    finally:
        smoke.stop_window(proc)


def main():
    lumora, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix='lumora-dashboard-shots.')
    width, height = (int(v) for v in os.environ.get('SHOT_SIZE', '1280x800').split('x'))
    missing = []
    for theme in ('light', 'dark'):
        missing += one_run(lumora, out, theme, width, height, tmp)
    shutil.rmtree(tmp, ignore_errors=True)
    if missing:
        sys.exit(f'missing: {missing}')


if __name__ == '__main__':
    try:
        main()
    except smoke.Failure as e:
        sys.exit(f'dashboard window shots: FAIL: {e}')
