#!/usr/bin/env python3
"""Pictures of the intake screens in the real window (WebKitGTK) under Xvfb:
the link basket, the drop overlay, the staging screen and its import card,
the main window's list of pop-out windows and an image's pop-out window with
its controls showing, light and dark, at 1280x800 and 800x600 (SHOT_SIZE), as
intake-<screen>-<theme>-<width>.png.
The page walks itself (scripts/intake-window-shots.js); this side seeds a small
workspace, starts the window, pastes three file paths with Ctrl+V and takes
each picture once the page says the screen is up.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/intake-window-shots.py <lumora> <out-dir>"""
import importlib.util
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location('smoke', os.path.join(here, 'desktop-smoke.py'))
smoke = importlib.util.module_from_spec(spec)
spec.loader.exec_module(smoke)
# A small library: the pictures are of the intake screens, not of the grid.
smoke.LIBRARY_IMAGES = 12
SCREENS = ('basket', 'drop-overlay', 'staging', 'import-card', 'popout-panel', 'popout')
POPOUT_TITLE = 'swatch.png'


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env = smoke.private_env(home)
    env.update(LUMORA_TEST_REPORT=os.path.join(home, 'report.txt'), LUMORA_TEST_SCRIPT=os.path.join(here, 'intake-window-shots.js'))
    data_dir = os.path.join(env['XDG_DATA_HOME'], 'com.lumoraapp.lumora')
    content = os.path.join(home, 'content')
    incoming = os.path.join(env['TMPDIR'], 'incoming')
    os.makedirs(incoming, exist_ok=True)
    paths = []
    for i in range(3):
        p = os.path.join(incoming, f'study-{i + 1}.jpg')
        with open(p, 'wb') as f:
            f.write(smoke.seeded_jpeg(900 + i))
        paths.append(p)
    smoke.seed_with_env(lumora, env, data_dir, content, f'{{"theme":"{theme}"}}', os.path.join(home, 'serve.txt'))
    report = env['LUMORA_TEST_REPORT']
    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, env, width, height, so, se)
    clip = None
    try:
        taken = set()
        for line in smoke.page_reports(report, 'intake', 300):
            word = line.split()
            if word[1] == 'want':
                uris = ''.join('file://' + p + '\r\n' for p in paths)
                clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i'],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                clip.stdin.write(uris.encode())
                clip.stdin.close()
                time.sleep(0.5)
                x.focus(win)
                x.press('Control_L', 'v')
            if word[1] == 'want' and word[2] == 'popout':
                # Forward at the picture's size, the pointer over it: its controls show.
                pop = x.find(POPOUT_TITLE)
                if not pop:
                    raise smoke.Failure('no pop-out window')
                subprocess.run(['xdotool', 'windowsize', str(pop), str(width), str(height)], check=False)
                subprocess.run(['xdotool', 'windowmove', str(pop), '0', '0'], check=False)
                subprocess.run(['xdotool', 'windowraise', str(pop)], check=False)
                x.move(width // 2, height // 2)
                time.sleep(0.3)
                x.move(width // 2 + 12, height // 2 + 8)
            if word[1] == 'ready' and word[2] != 'popout':
                # The main window's picture: a pop-out is moved off the screen first.
                pop = x.find(POPOUT_TITLE)
                if pop:
                    subprocess.run(['xdotool', 'windowmove', str(pop), '2000', '0'], check=False)
            if word[1] == 'ready':
                if word[2] != 'popout':
                    x.move(width - 4, height // 2)  # no hover on the main window's tiles
                smoke.shot_when_painted(x, word, width, height, os.path.join(out, f'intake-{word[2]}-{theme}-{width}.png'))
                taken.add(word[2])
            if word[1] == 'done':
                return sorted(set(SCREENS) - taken)
    finally:
        if clip and clip.poll() is None:
            clip.terminate()
        smoke.stop_window(proc)


if __name__ == '__main__':
    try:
        smoke.shots_in_both_themes(one_run, 'intake')
    except smoke.Failure as e:
        sys.exit(f'intake window shots: FAIL: {e}')
