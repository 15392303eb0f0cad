#!/usr/bin/env python3
"""Pictures of the large grid and canvas in the real window (WebKitGTK) under
Xvfb: a folder of 100,000 images (its first screen, right after a long jump,
and after a wheel fling and a scrollbar drag through the whole grid) and a
canvas of 1,000 images once its thumbnails are in, light and dark, as
perf-<screen>-<theme>-<width>.png (grid-first, grid-jump, grid-scrolled,
canvas-ready). The page walks itself (scripts/perf-window-shots.js) and prints
what it timed on its own clock ("figure" lines); this side seeds the workspace
once, starts the window once per theme, sends the wheel fling as real input
(XTest) and takes each picture once the page says the screen is up.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/perf-window-shots.py <lumora> <out-dir>
(IMAGES and CANVAS_IMAGES change the sizes; seeding 100,000 takes a few minutes.)"""
import json
import os
import shutil
import struct
import sys
import tempfile
import threading
import time

import smoke

here = os.path.dirname(os.path.abspath(__file__))
IMAGES = int(os.environ.get('IMAGES', '100000'))
CANVAS_IMAGES = int(os.environ.get('CANVAS_IMAGES', '1000'))
SCREENS = ('grid-first', 'grid-jump', 'grid-scrolled', 'canvas-ready')
SHAPES = ((96, 64), (64, 96), (96, 96), (128, 64), (80, 112))


def say(text):
    print(f'perf window shots: {text}', flush=True)


def picture(i, kinds={}):
    """A small JPEG of one of a few shapes and shades, made unique by a comment segment."""
    key = i % 499
    if key not in kinds:
        w, h = SHAPES[key % len(SHAPES)]
        kinds[key] = smoke.grey_jpeg(w, h, lambda bx, by: (key * 53 + bx * 19 + by * 31 + ((bx ^ by) & 3) * 40) % 256)
    body = kinds[key]
    note = f'picture {i}'.encode()
    return body[:2] + b'\xff\xfe' + struct.pack('>H', len(note) + 2) + note + body[2:]


def write_folder(folder, count, prefix):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, f'{prefix}-{i + 1:06d}.jpg'), 'wb') as f:
            f.write(picture(i))


def canvas_doc(ids):
    cols = max(1, int(len(ids) ** 0.5 + 0.999))
    return {
        'version': 7, 'viewport': {'x': 0, 'y': 0, 'zoom': 1},
        'layers': [{'id': 'default', 'name': 'Root', 'parentId': None, 'index': 'a0', 'opacity': 1,
                    'blendMode': 'normal', 'visible': True, 'locked': False}],
        # Rows go down the screen (the canvas's y grows upwards); "c" and three
        # digits of base 36 as the order key: one key length, ordered by number.
        'elements': [{'id': f'e{i}', 'type': 'image', 'imageEntityId': image_id, 'layerId': 'default',
                      'x': (i % cols) * 220, 'y': -(i // cols) * 220, 'width': 200, 'height': 150, 'rotation': 0,
                      'index': 'c' + ''.join('0123456789abcdefghijklmnopqrstuvwxyz'[(i // 36 ** k) % 36] for k in (2, 1, 0)),
                      'locked': False, 'opacity': 1, 'visible': True, 'aspectRatioLocked': True}
                     for i, image_id in enumerate(ids)],
    }


def seed(lumora, data_dir, root, log_path):
    """Board's CANVAS_IMAGES images indexed with their thumbnails and the canvas
    showing them; then Library's IMAGES images indexed without thumbnails (they
    would take the run's time: the cards fall back to the originals)."""
    started = time.monotonic()
    write_folder(os.path.join(root, 'Canvas pictures'), CANVAS_IMAGES, 'board')
    canvas_path = os.path.join(root, 'Board.lumora-canvas')
    with open(canvas_path, 'w') as f:
        json.dump(canvas_doc([]), f)
    with open(log_path, 'a') as log:
        serve = smoke.Serve(lumora, log)
        try:
            index = smoke.profile_and_workspace(serve, data_dir, root, '{"theme":"light"}', 'Large')
            workspace_id = index['workspaceId']
            serve.ipc('db_index_workspace_streaming', index)
            ids = sorted(r['id'] for r in serve.ipc('db_get_many_image', {}) if r.get('name', '').startswith('board-'))
            if len(ids) != CANVAS_IMAGES:
                raise smoke.Failure(f'{len(ids)} board images indexed, not {CANVAS_IMAGES}')
            with open(canvas_path, 'w') as f:
                json.dump(canvas_doc(ids), f)
            say(f'{CANVAS_IMAGES} canvas images indexed with thumbnails in {time.monotonic() - started:.0f} s')
            write_folder(os.path.join(root, 'Library'), IMAGES, 'image')
            say(f'{IMAGES} files written in {time.monotonic() - started:.0f} s')
            failed = []
            done = threading.Event()

            def index_all():
                try:
                    serve.ipc('db_index_workspace_streaming', index)
                except smoke.Failure as e:
                    failed.append(e)
                finally:
                    done.set()
            threading.Thread(target=index_all, daemon=True).start()
            while not done.wait(0.2):
                if serve.ipc('db_get_pipeline_state', {'workspaceId': workspace_id}) == 'thumbs':
                    serve.ipc('db_cancel_pipeline', {})
                    done.wait()
            if failed and serve.ipc('db_get_pipeline_state', {'workspaceId': workspace_id}) != 'thumbs':
                raise failed[0]
            # Marked done, so opening the workspace does not take the thumbnails up again.
            serve.ipc('db_set_pipeline_state', {'workspaceId': workspace_id, 'state': 'done'})
            serve.ipc('db_refresh_workspace_counts', {'workspaceId': workspace_id})
            serve.ipc('db_close_workspace', {})
        finally:
            serve.stop()
    say(f'seeded {IMAGES + CANVAS_IMAGES} images and a canvas in {time.monotonic() - started:.0f} s')


def set_theme(lumora, data_dir, theme, log_path):
    with open(log_path, 'a') as log:
        serve = smoke.Serve(lumora, log)
        try:
            serve.ipc('db_open_profile_db', {'appDataDir': data_dir})
            for user in serve.ipc('db_get_many_user', {}):
                prefs = user.get('preferences')
                prefs = json.loads(prefs) if isinstance(prefs, str) and prefs else dict(prefs or {})
                prefs['theme'] = theme
                serve.ipc('db_update_one', {'entity': {**user, 'preferences': json.dumps(prefs), 'updatedAt': smoke.now()}})
        finally:
            serve.stop()


def one_run(lumora, out, theme, width, height, env, data_dir):
    report = os.path.join(env['HOME'], f'report-{theme}.txt')
    run_env = dict(env, LUMORA_TEST_REPORT=report)
    set_theme(lumora, data_dir, theme, os.path.join(env['HOME'], 'serve.txt'))
    with open(os.path.join(env['HOME'], f'stdout-{theme}.txt'), 'w') as so, \
            open(os.path.join(env['HOME'], f'stderr-{theme}.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, run_env, width, height, so, se)
    try:
        taken = set()
        before = None
        for line in smoke.page_reports(report, 'perf', 900):
            word = line.split()
            if word[1] == 'figure':
                say(f'{theme}: {line[len("perf figure "):]}')
            if word[1] == 'want':
                # A fling: 300 wheel notches down in 3 s over the grid.
                x.move(width // 2 + 100, height // 2)
                for _ in range(300):
                    x.button(True, 5)
                    x.button(False, 5)
                    time.sleep(0.01)
                x.focus(win)
                x.press('Shift_L')
            if word[1] == 'before':
                before = x.grab(width, height)
            if word[1] == 'ready':
                if word[2] == 'grid-jump':
                    # The first screen that differs from the one before the jump, not a settled one.
                    rows, until = x.grab(width, height), time.monotonic() + 5
                    while rows == before and time.monotonic() < until:
                        time.sleep(0.03)
                        rows = x.grab(width, height)
                else:
                    rows = smoke.still_screen(x, width, height)
                name = f'perf-{word[2]}-{theme}-{width}.png'
                with open(os.path.join(out, name), 'wb') as f:
                    f.write(smoke.png(width, height, rows))
                taken.add(word[2])
                say(f'took {name}')
            if word[1] == 'done':
                return sorted(set(SCREENS) - taken)
    finally:
        smoke.stop_window(proc)


def main():
    lumora, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix='lumora-perf-shots.')
    width, height = (int(v) for v in os.environ.get('SHOT_SIZE', '1280x800').split('x'))
    env = smoke.private_env(tmp)
    env.update(LUMORA_TEST_SCRIPT=smoke.walk_script(tmp, os.path.join(here, 'perf-window-shots.js')))
    data_dir = os.path.join(env['XDG_DATA_HOME'], 'com.lumoraapp.lumora')
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(env)
    try:
        seed(lumora, data_dir, os.path.join(env['HOME'], 'pictures', 'Large'), os.path.join(env['HOME'], 'serve.txt'))
        missing = []
        for theme in ('light', 'dark'):
            missing += [f'{s} ({theme})' for s in one_run(lumora, out, theme, width, height, env, data_dir)]
    finally:
        os.environ.clear()
        os.environ.update(saved)
    if os.environ.get('KEEP') != '1':
        shutil.rmtree(tmp, ignore_errors=True)
    else:
        say(f'kept {tmp}')
    if missing:
        sys.exit(f'missing: {missing}')


if __name__ == '__main__':
    try:
        main()
    except smoke.Failure as e:
        sys.exit(f'perf window shots: FAIL: {e}')
