#!/usr/bin/env python3
"""Pictures of the intake screens in the real window (WebKitGTK) under Xvfb:
the link basket, the drop overlay, the staging screen and its import card,
the main window's list of pop-out windows and an image's pop-out window with
its controls showing, light and dark, at 1280x800 and 800x600 (SHOT_SIZE), as
intake-<screen>-<theme>-<width>.png; and, as window-intake-<item>-<screen>-<theme>.png,
files with awkward names dragged from another program onto a folder opened from
the sidebar (staged with that folder as the destination, then with "Auto Import
to Current Folder" on imported into it), a link dragged onto the open staging
screen and a pasted picture.
The page walks itself (scripts/intake-window-shots.js); this side seeds a small
workspace, starts the window, pastes three file paths with Ctrl+V, drags from
the drag source program (LUMORA_DRAG_SOURCE, else lumora_drag_source beside
LUMORA), serves the link's picture and takes each picture once the page says
the screen is up.
Usage: xvfb-run -a -s "-screen 0 1280x800x24" scripts/intake-window-shots.py <lumora> <out-dir>"""
import http.server
import os
import subprocess
import threading
import time
import urllib.request

import smoke

here = os.path.dirname(os.path.abspath(__file__))
# A small library: the pictures are of the intake screens, not of the grid.
smoke.LIBRARY_IMAGES = 12
SCREENS = ('basket', 'drop-overlay', 'staging', 'import-card', '2-staging-names', '4-staging-url', '4-staging-paste',
           '2-folder-auto', 'popout-panel', 'popout')
POPOUT_TITLE = 'swatch.png'
# Names a URL's parser would cut at "#" or "?", or decode at "%".
AWKWARD = ('weird #1 [x] é.png', 'a#b.png', 'x?.png', '100% done.png')
# The link's last segment, percent-encoded, with a query and a fragment that are not part of its name.
LINK_PATH = '/pics/' + urllib.request.quote('linked #2 é.png') + '?size=large#top'
LINK_NAME = 'linked #2 é.png'


def picture_server():
    """A local server for the dropped link's picture (the machine has no network); the back end
    reaches it through LUMORA_TEST_RESOLVE's one name, as in the end-to-end tests."""
    body = smoke.solid_png(320, 240, (40, 150, 90))

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.split('?')[0] != LINK_PATH.split('?')[0]:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header('Content-Type', 'image/png')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def shot_name(screen, theme, width):
    # The walk's numbered screens are the intake items' own pictures.
    return f'window-intake-{screen}-{theme}.png' if screen[0].isdigit() else f'intake-{screen}-{theme}-{width}.png'


def one_run(lumora, out, theme, width, height, tmp):
    home = os.path.join(tmp, f'{theme}-{width}')
    env = smoke.private_env(home)
    env.update(LUMORA_TEST_REPORT=os.path.join(home, 'report.txt'), LUMORA_TEST_SCRIPT=smoke.walk_script(home, os.path.join(here, 'intake-window-shots.js')))
    server = picture_server()
    link = f'http://images.test:{server.server_port}{LINK_PATH}'
    env['LUMORA_TEST_RESOLVE'] = f'images.test:{server.server_port}:127.0.0.1'
    tool = os.environ.get('LUMORA_DRAG_SOURCE') or os.path.join(os.path.dirname(lumora), 'lumora_drag_source')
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
    awkward = []
    for i, name in enumerate(AWKWARD):
        p = os.path.join(incoming, name)
        with open(p, 'wb') as f:
            f.write(smoke.solid_png(320, 240, (60 + 40 * i, 90, 200 - 40 * i)))
        awkward.append(p)
    offers = {}
    for what, lines in (('names', ['file://' + urllib.request.pathname2url(p) for p in awkward]), ('url', [link])):
        offers[what] = os.path.join(env['TMPDIR'], f'{what}.uri-list')
        with open(offers[what], 'w') as f:
            f.write(''.join(line + '\r\n' for line in lines))
    pasted = os.path.join(env['TMPDIR'], 'pasted.png')
    with open(pasted, 'wb') as f:
        f.write(smoke.solid_png(300, 200, (230, 180, 40)))
    smoke.seed_with_env(lumora, env, data_dir, content, f'{{"theme":"{theme}"}}', os.path.join(home, 'serve.txt'))
    report = env['LUMORA_TEST_REPORT']
    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = smoke.start_window(lumora, env, width, height, so, se)
    clip = None
    sources = []
    try:
        taken = set()
        for line in smoke.page_reports(report, 'intake', 300):
            word = line.split()
            print(line, flush=True)
            if word[1] == 'want' and word[2] in ('paste', 'paste-image'):
                if word[2] == 'paste':
                    kind, data = 'text/uri-list', ''.join('file://' + p + '\r\n' for p in paths).encode()
                else:
                    with open(pasted, 'rb') as f:
                        kind, data = 'image/png', f.read()
                if clip and clip.poll() is None:
                    clip.terminate()
                clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-t', kind, '-i'],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                clip.stdin.write(data)
                clip.stdin.close()
                time.sleep(0.5)
                x.focus(win)
                x.press('Control_L', 'v')
            if word[1] == 'want' and word[2].startswith('drop-'):
                # From beside the folders, low on the screen, onto the page's middle.
                ox, oy = x.origin(win)
                source = smoke.drag_from(x, tool, [('text/uri-list', offers[word[2].split('-')[1]])], (40, height - 160),
                                         (ox + width // 2, oy + height // 2))
                sources.append(source)
            if word[1] == 'saw' and word[2] == 'grid':
                there = sorted(os.listdir(os.path.join(content, 'Archive')))
                print(f'on disk in Archive: {there}', flush=True)
                if not set(AWKWARD) <= set(there):
                    raise smoke.Failure(f'the dropped files are not all in Archive: {there}')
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
                smoke.shot_when_painted(x, word, width, height, os.path.join(out, shot_name(word[2], theme, width)))
                taken.add(word[2])
            if word[1] == 'done':
                return sorted(set(SCREENS) - taken)
    finally:
        if clip and clip.poll() is None:
            clip.terminate()
        for source in sources:
            if source.poll() is None:
                source.terminate()
            source.wait(timeout=10)
        smoke.stop_window(proc)
        server.shutdown()


if __name__ == '__main__':
    smoke.shots_in_both_themes(one_run, 'intake')
