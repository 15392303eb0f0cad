#!/usr/bin/env python3
"""The parts of scripts/desktop-smoke that bash does badly.

  seed LUMORA DATA_DIR ROOT PREFS LOG
                                    a profile (PREFS: its preferences as JSON
                                    text) and a workspace on the content
                                    folder ROOT, made through `lumora --serve`
                                    commands (its standard error to LOG)
  window TITLE close|mapped         asks the window to close as its title-bar
                                    button would, or prints whether it is shown
  onboard REPORT ROOT SHOTS         takes a fresh profile through onboarding
                                    in the open window, onto the folder ROOT
  drive REPORT ROOT SHOTS           drives the open window with real input
                                    (XTest) and reads what its page reports;
                                    LUMORA_DRAG_SOURCE names the program a
                                    real drop is dragged from

The page reports through the probe in desktop-smoke-probe.js, which the
window runs before its own scripts when the smoke test starts it.
"""
import ctypes
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The solid colour of the image the canvas shows.
SWATCH_RGB = (210, 60, 140)
LIBRARY_IMAGES = 2000


def say(text):
    print(f'desktop smoke: {text}', flush=True)


class Failure(Exception):
    pass


# ---------------------------------------------------------------- images

def _huffman(counts, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


_DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
_DC_VALUES = list(range(12))
_AC_COUNTS = [0, 2] + [0] * 14
_AC_VALUES = [0x00, 0x01]
_DC = _huffman(_DC_COUNTS, _DC_VALUES)
_EOB = _huffman(_AC_COUNTS, _AC_VALUES)[0x00]


def grey_jpeg(width, height, level):
    """A baseline grey JPEG, one flat level per 8x8 block (DC only)."""
    bw, bh = (width + 7) // 8, (height + 7) // 8
    out, acc, n = bytearray(), 0, 0

    def put(value, length):
        nonlocal acc, n
        for i in range(length - 1, -1, -1):
            acc = (acc << 1) | ((value >> i) & 1)
            n += 1
            if n == 8:
                out.append(acc)
                if acc == 0xFF:
                    out.append(0)
                acc, n = 0, 0

    previous = 0
    for by in range(bh):
        for bx in range(bw):
            dc = 8 * (max(0, min(255, level(bx, by))) - 128)
            diff, previous = dc - previous, dc
            category = abs(diff).bit_length()
            put(*_DC[category])
            if category:
                put(diff + (1 << category) - 1 if diff < 0 else diff, category)
            put(*_EOB)
    if n:
        put((1 << (8 - n)) - 1, 8 - n)

    def table(cls, counts, values):
        return bytes([0xFF, 0xC4]) + struct.pack('>H', 19 + len(values)) + bytes([cls, *counts, *values])

    return b''.join([
        b'\xff\xd8',
        b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + b'\x01' * 64,
        b'\xff\xc0' + struct.pack('>HBHHB', 11, 8, bh * 8, bw * 8, 1) + b'\x01\x11\x00',
        table(0x00, _DC_COUNTS, _DC_VALUES),
        table(0x10, _AC_COUNTS, _AC_VALUES),
        b'\xff\xda' + struct.pack('>H', 8) + b'\x01\x01\x00\x00\x3f\x00',
        bytes(out),
        b'\xff\xd9',
    ])


def seeded_jpeg(seed):
    return grey_jpeg(96, 64, lambda bx, by: (seed * 53 + bx * 19 + by * 31 + ((bx ^ by) & 3) * 40) % 256)


def png(width, height, rgb_rows):
    """An 8-bit RGB PNG from rows of packed RGB bytes."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + bytes(row) for row in rgb_rows)
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')


def solid_png(width, height, rgb):
    row = bytes(rgb) * width
    return png(width, height, [row] * height)


# ---------------------------------------------------------------- seeding

class Serve:
    """`lumora --serve` for the seeding commands."""

    def __init__(self, lumora, log):
        self.proc = subprocess.Popen([lumora, '--serve', '--exit-on-eof'], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.proc.stdout.readline().strip()
        m = re.fullmatch(r'lumora: serving (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64})', line)
        if not m:
            self.stop()
            raise Failure(f'the headless run printed no serving line (got {line!r})')
        self.base, self.token = m.group(1), m.group(2)

    def ipc(self, command, args):
        req = urllib.request.Request(f'{self.base}/ipc/{command}', data=json.dumps(args).encode(), method='POST',
                                     headers={'Content-Type': 'application/json', 'X-Lumora-Token': self.token})
        try:
            with urllib.request.urlopen(req, timeout=float(os.environ.get('LUMORA_SMOKE_IPC_TIMEOUT', '300'))) as r:
                text = r.read().decode()
        except urllib.error.HTTPError as e:
            raise Failure(f'{command} answered {e.code}: {e.read().decode()[:300]}') from None
        return json.loads(text) if text else None

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure('the headless run did not exit when its input closed') from None
        if code != 0:
            raise Failure(f'the headless run exited with code {code}')


def now():
    return time.strftime('%Y-%m-%dT%H:%M:%S.000Z', time.gmtime())


def canvas_doc(swatch_id):
    # The image element is centred on the view, larger than any pixel
    # offset the editor's framing could add.
    return {
        'version': 7, 'viewport': {'x': 0, 'y': 0, 'zoom': 1},
        'layers': [{'id': 'default', 'name': 'Root', 'parentId': None, 'index': 'a0', 'opacity': 1,
                    'blendMode': 'normal', 'visible': True, 'locked': False}],
        'elements': [{'id': 'swatch', 'type': 'image', 'imageEntityId': swatch_id, 'layerId': 'default',
                      'x': 0, 'y': 0, 'width': 480, 'height': 320, 'rotation': 0, 'index': 'a0',
                      'locked': False, 'opacity': 1, 'visible': True, 'aspectRatioLocked': True}],
    }


def profile_and_workspace(serve, data_dir, root, prefs, name='Studio'):
    """A profile (PREFS: its preferences as JSON text) and a workspace on ROOT,
    switched to; returns the indexing command's arguments."""
    serve.ipc('db_migrate_profile_if_needed', {'appDataDir': data_dir, 'force': False})
    serve.ipc('db_open_profile_db', {'appDataDir': data_dir})
    user_id, workspace_id = str(uuid.uuid4()), str(uuid.uuid4())
    serve.ipc('db_create_one_user', {'entity': {
        'id': user_id, 'kind': 'user', 'name': 'Dee', 'username': 'dee', 'description': '',
        'preferences': prefs, 'createdAt': now(), 'updatedAt': now()}})
    serve.ipc('db_create_one_workspace', {'entity': {
        'id': workspace_id, 'kind': 'workspace', 'userId': user_id, 'name': name, 'rootPath': root,
        'description': '', 'dataPath': None, 'createdAt': now(), 'updatedAt': now()}})
    serve.ipc('db_switch_workspace', {'workspaceRoot': root, 'appDataDir': data_dir, 'workspaceId': workspace_id})
    return {'workspaceRoot': root, 'workspaceId': workspace_id, 'userId': user_id}


def seed(lumora, data_dir, root, prefs, log_path):
    """Content folder: Library (2,000 images), Inbox (one file to move),
    Archive (the drop target), a solid-colour image and a canvas showing it."""
    started = time.monotonic()
    for sub in ('Library', 'Inbox', 'Archive', 'Screenshots'):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for i in range(LIBRARY_IMAGES):
        with open(os.path.join(root, 'Library', f'image-{i + 1:06d}.jpg'), 'wb') as f:
            f.write(seeded_jpeg(i))
    with open(os.path.join(root, 'Inbox', 'moveme.jpg'), 'wb') as f:
        f.write(seeded_jpeg(7001))
    with open(os.path.join(root, 'Archive', 'kept.jpg'), 'wb') as f:
        f.write(seeded_jpeg(7002))
    with open(os.path.join(root, 'swatch.png'), 'wb') as f:
        f.write(solid_png(480, 320, SWATCH_RGB))
    canvas_path = os.path.join(root, 'Moodboard.lumora-canvas')
    with open(canvas_path, 'w') as f:
        json.dump(canvas_doc('pending'), f)

    with open(log_path, 'a') as log:
        serve = Serve(lumora, log)
        try:
            index = profile_and_workspace(serve, data_dir, root, prefs)
            workspace_id = index['workspaceId']
            serve.ipc('db_index_workspace_streaming', index)
            images = serve.ipc('db_get_many_image', {})
            swatch = next((r['id'] for r in images if r.get('name') == 'swatch.png'), None)
            if not swatch:
                raise Failure('the seeded swatch.png was not indexed')
            if len(images) != LIBRARY_IMAGES + 3:
                raise Failure(f'{len(images)} images indexed, not {LIBRARY_IMAGES + 3}')
            with open(canvas_path, 'w') as f:
                json.dump(canvas_doc(swatch), f)
            # Again, so the rewritten canvas is what the index knows.
            serve.ipc('db_index_workspace_streaming', index)
            archive = next((d for d in serve.ipc('db_get_many_directory', {}) if d.get('name') == 'Archive'), None)
            if not archive:
                raise Failure('the seeded Archive folder was not indexed')
            # The selector's card shows the totals kept with the workspace.
            serve.ipc('db_refresh_workspace_counts', {'workspaceId': workspace_id})
            serve.ipc('db_close_workspace', {})
        finally:
            serve.stop()
    # The Auto Tagger step tags Archive alone: the whole Library took 4.5 min of a two-processor
    # run (2026-12-20) and shows no more of the page than two images do.
    scope = [{'id': archive['id'], 'name': 'Archive', 'path': archive.get('path') or '/',
              'rootId': archive.get('rootId') or workspace_id}]
    app_state = {'state': {'data': {f'aiScopeMode-{workspace_id}': 'folders',
                                    f'aiScopeFolders-{workspace_id}': scope}}, 'version': 0}
    with open(os.path.join(data_dir, 'interface-state.json'), 'w') as f:
        json.dump({'lumora-app-storage': json.dumps(app_state)}, f)
    say(f'seeded a workspace of {LIBRARY_IMAGES + 3} images and a canvas in {time.monotonic() - started:.1f} s')
    return index


def walk_script(home, walk):
    """The page script of WALK, a scripts/*-window-shots.js walk, with what the walks share
    (scripts/window-walk.js) before it, written under HOME; answers its path. Both go inside one
    function, so the page's own scripts see none of it."""
    with open(os.path.join(HERE, 'window-walk.js'), encoding='utf-8') as f:
        shared = f.read()
    with open(walk, encoding='utf-8') as f:
        own = f.read()
    path = os.path.join(home, os.path.basename(walk))
    with open(path, 'w', encoding='utf-8') as f:
        f.write(f'(() => {{\n{shared}\n{own}\n}})();\n')
    return path


def seeded_window_env(lumora, home, theme, script=None):
    """For the window-shot scripts: a private environment under HOME with a workspace seeded in
    THEME's profile; SCRIPT, a walk run before the page's own scripts (see walk_script), reports
    into HOME/report.txt. Answers the environment, the data folder and seed()'s answer."""
    env = private_env(home)
    # As in scripts/desktop-smoke: WebKit's GPU painting thread crashes in Xvfb's software rasteriser.
    env['WEBKIT_SKIA_ENABLE_CPU_RENDERING'] = '1'
    if script:
        env.update(LUMORA_TEST_REPORT=os.path.join(home, 'report.txt'), LUMORA_TEST_SCRIPT=walk_script(home, script))
    data_dir = os.path.join(env['XDG_DATA_HOME'], 'com.lumoraapp.lumora')
    seeded = seed_with_env(lumora, env, data_dir, os.path.join(home, 'content'), f'{{"theme":"{theme}"}}',
                           os.path.join(home, 'serve.txt'))
    return env, data_dir, seeded


def remember_workspace(data_dir, seeded):
    """The kept state names SEEDED's profile and workspace (seed()'s answer), as after a user's last
    session in it: the next start opens it without the selector."""
    path = os.path.join(data_dir, 'interface-state.json')
    with open(path) as f:
        state = json.load(f)
    state.update({'lumora-selected-user-id': seeded['userId'], 'lumora-selected-workspace-id': seeded['workspaceId']})
    with open(path, 'w') as f:
        json.dump(state, f)


# ---------------------------------------------------------------- X11

class X11:
    def __init__(self):
        x = ctypes.CDLL('libX11.so.6')
        self.x = x
        self.t = ctypes.CDLL('libXtst.so.6')
        vp, ul, c_int = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XInternAtom.restype = ul
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, c_int]
        x.XQueryTree.argtypes = [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(ctypes.POINTER(ul)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [vp, ul, ctypes.POINTER(ctypes.c_char_p)]
        x.XSendEvent.argtypes = [vp, ul, c_int, ctypes.c_long, vp]
        x.XFlush.argtypes = [vp]
        x.XSync.argtypes = [vp, c_int]
        x.XGetWindowAttributes.argtypes = [vp, ul, ctypes.POINTER(XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [vp, ul, ul, c_int, c_int, ctypes.POINTER(c_int), ctypes.POINTER(c_int),
                                            ctypes.POINTER(ul)]
        x.XStringToKeysym.restype = ul
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [vp, ul]
        x.XSetInputFocus.argtypes = [vp, ul, c_int, ul]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [vp, ul, c_int, c_int, ctypes.c_uint, ctypes.c_uint, ul, c_int]
        x.XFree.argtypes = [vp]
        self.t.XTestFakeMotionEvent.argtypes = [vp, c_int, c_int, c_int, ul]
        self.t.XTestFakeButtonEvent.argtypes = [vp, ctypes.c_uint, c_int, ul]
        self.t.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, c_int, ul]
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise Failure('no X display')
        self.root = x.XDefaultRootWindow(self.d)

    def find(self, title, w=None):
        w = self.root if w is None else w
        name = ctypes.c_char_p()
        if self.x.XFetchName(self.d, w, ctypes.byref(name)) and name.value == title.encode():
            return w
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
            return None
        for i in range(n.value):
            hit = self.find(title, kids[i])
            if hit:
                return hit
        return None

    def mapped(self, w):
        attrs = XWindowAttributes()
        self.x.XGetWindowAttributes(self.d, w, ctypes.byref(attrs))
        return attrs.map_state == 2

    def close(self, w):
        e = XEvent()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = w
        e.xclient.message_type = self.x.XInternAtom(self.d, b'WM_PROTOCOLS', 0)
        e.xclient.format = 32
        e.xclient.l[0] = self.x.XInternAtom(self.d, b'WM_DELETE_WINDOW', 0)
        e.xclient.l[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, w, 0, 0, ctypes.byref(e))
        self.x.XFlush(self.d)

    def origin(self, w):
        """The window's top-left corner on the screen."""
        sx, sy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.d, w, self.root, 0, 0, ctypes.byref(sx), ctypes.byref(sy), ctypes.byref(child))
        return sx.value, sy.value

    def focus(self, w):
        self.x.XSetInputFocus(self.d, w, 1, 0)  # RevertToPointerRoot, CurrentTime
        self.x.XSync(self.d, 0)

    def move(self, x, y):
        self.t.XTestFakeMotionEvent(self.d, -1, int(x), int(y), 0)
        self.x.XSync(self.d, 0)

    def button(self, down, number=1):
        self.t.XTestFakeButtonEvent(self.d, number, 1 if down else 0, 0)
        self.x.XSync(self.d, 0)

    def click(self, x, y):
        self.move(x, y)
        time.sleep(0.08)
        self.button(True)
        time.sleep(0.05)
        self.button(False)

    def key(self, name, down):
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        if not code:
            raise Failure(f'no key for {name}')
        self.t.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        self.x.XSync(self.d, 0)

    def right_click(self, x, y):
        self.move(x, y)
        time.sleep(0.08)
        self.button(True, 3)
        time.sleep(0.05)
        self.button(False, 3)

    def press(self, *names):
        """A chord: each key down in order, then up in reverse."""
        for n in names:
            self.key(n, True)
            time.sleep(0.02)
        for n in reversed(names):
            self.key(n, False)
            time.sleep(0.02)

    def type(self, text):
        for ch in text:
            if ch == '_':
                self.press('Shift_L', 'minus')
            elif ch.isupper():
                self.press('Shift_L', ch.lower())
            else:
                self.press({' ': 'space', '-': 'minus', '.': 'period', '/': 'slash'}.get(ch, ch))
            time.sleep(0.04)

    def grab(self, width, height):
        """The screen's top-left width x height as packed RGB rows."""
        img = self.x.XGetImage(self.d, self.root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise Failure('could not read the screen')
        im = img.contents
        if im.bits_per_pixel != 32 or im.byte_order != 0:
            raise Failure(f'unexpected screen format ({im.bits_per_pixel} bpp, byte order {im.byte_order})')
        data = ctypes.string_at(im.data, im.bytes_per_line * height)
        stride = im.bytes_per_line
        self.x.XFree(im.data)
        im.data = None
        self.x.XFree(img)
        rows = []
        for y in range(height):
            line = data[y * stride:y * stride + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(rgb)
        return rows


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('class_', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


def private_env(root):
    """This environment with HOME, the XDG folders and TMPDIR of its own under
    ROOT, no session bus and none of the window's test settings."""
    env = dict(os.environ)
    for k, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'), ('XDG_CACHE_HOME', 'cache'),
                   ('XDG_RUNTIME_DIR', 'runtime'), ('TMPDIR', 'tmp')):
        env[k] = os.path.join(root, sub)
        os.makedirs(env[k], exist_ok=True)
    os.chmod(env['XDG_RUNTIME_DIR'], 0o700)
    env.update(NO_AT_BRIDGE='1', ASAN_OPTIONS='detect_leaks=0')
    for k in ('DBUS_SESSION_BUS_ADDRESS', 'LUMORA_DEVTOOLS', 'LUMORA_STARTUP_TRACE', 'LUMORA_TEST_REPORT', 'LUMORA_TEST_SCRIPT'):
        env.pop(k, None)
    return env


def page_reports(report, prefix, timeout):
    """The page's new "PREFIX ..." lines of the test report as they come, for at
    most TIMEOUT seconds; a "PREFIX failed ..." line fails at once."""
    seen, deadline = set(), time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(report, encoding='utf-8', errors='replace') as f:
                got = f.read().splitlines()
        except FileNotFoundError:
            got = []
        for line in got:
            line = line.removeprefix('page ')
            if not line.startswith(prefix + ' ') or line in seen:
                continue
            seen.add(line)
            if line.split()[1] == 'failed':
                raise Failure(line)
            yield line
        time.sleep(0.1)
    raise Failure(f'timed out; the page said {sorted(seen)}')


def still_screen(x, width, height):
    """The screen once it is still: it trails the page on a loaded machine."""
    time.sleep(0.5)
    rows, settle = x.grab(width, height), time.monotonic() + 3
    while time.monotonic() < settle:
        time.sleep(0.4)
        again = x.grab(width, height)
        if again == rows:
            break
        rows = again
    return rows


def seed_with_env(lumora, env, data_dir, root, prefs, log_path):
    """seed() under ENV, the private environment a window is then started in; seed()'s answer."""
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(env)
    try:
        return seed(lumora, data_dir, root, prefs, log_path)
    finally:
        os.environ.clear()
        os.environ.update(saved)


def shot_when_painted(x, word, width, height, path):
    """Writes the screen to PATH for a page report "<tag> ready <screen> [x y w h r g b]": with a box and
    colour, once the key element shows in its own colour (the screen trails the page)."""
    if len(word) == 10:
        bx, by, bw, bh, r, g, b = (int(v) for v in word[3:])
        painted = time.monotonic() + 30
        while share_of(x.grab(width, height), (bx, by, bw, bh), (r, g, b)) < 0.3:
            if time.monotonic() > painted:
                raise Failure(f'the screen never painted {word[2]} ({r},{g},{b} in {bx},{by} {bw}x{bh})')
            time.sleep(0.25)
    rows = still_screen(x, width, height)
    with open(path, 'wb') as f:
        f.write(png(width, height, rows))
    print(f'took {os.path.basename(path)}', flush=True)


def shots_in_both_themes(one_run, prefix):
    """The main of a window-shots script: ONE_RUN(lumora, out, theme, width, height, tmp) per theme at
    SHOT_SIZE (default 1280x800); returns the screens never taken. A failure ends the script with
    "PREFIX window shots: FAIL: ..." and keeps its folder of logs."""
    lumora, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=f'lumora-{prefix}-shots.')
    width, height = (int(v) for v in os.environ.get('SHOT_SIZE', '1280x800').split('x'))
    missing = []
    try:
        for theme in ('light', 'dark'):
            missing += one_run(lumora, out, theme, width, height, tmp)
    except Failure as e:
        sys.exit(f'{prefix} window shots: FAIL: {e}')
    shutil.rmtree(tmp, ignore_errors=True)
    if missing:
        sys.exit(f'missing: {missing}')


def walked_shots(lumora, tmp, theme, width, height, prefix, timeout, name, prepare=None, asked=None):
    """One theme of a window-shots script whose page walks itself: a workspace seeded under TMP,
    PREPARE(data_dir, seeded) to change the kept state before the start, then the window at WIDTH x
    HEIGHT with scripts/PREFIX-window-shots.js. On each "PREFIX ready <screen> ..." the pointer
    leaves the page and the screen, once painted and still, is written to NAME(screen); the page's
    other lines go to ASKED(word, line, x, win, seeded). Answers the screens taken once the page
    says "PREFIX done"; fails after TIMEOUT seconds."""
    home = os.path.join(tmp, f'{theme}-{width}')
    env, data_dir, seeded = seeded_window_env(lumora, home, theme, os.path.join(HERE, f'{prefix}-window-shots.js'))
    if prepare:
        prepare(data_dir, seeded)
    with open(os.path.join(home, 'stdout.txt'), 'w') as so, open(os.path.join(home, 'stderr.txt'), 'w') as se:
        proc, x, win = start_window(lumora, env, width, height, so, se)
    try:
        taken = set()
        for line in page_reports(env['LUMORA_TEST_REPORT'], prefix, timeout):
            word = line.split()
            if word[1] == 'ready':
                x.move(width - 4, height - 4)  # no hover on the page
                shot_when_painted(x, word, width, height, name(word[2]))
                taken.add(word[2])
            elif word[1] == 'done':
                return taken
            elif asked:
                asked(word, line, x, win, seeded)
    finally:
        stop_window(proc)


def stop_window(proc):
    """Asks the window started by start_window to end; kills it after 20 s."""
    proc.terminate()
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()


def start_window(lumora, env, width, height, stdout, stderr):
    """Starts the window with ENV and waits for it, then puts it at the screen's
    top-left corner, WIDTH x HEIGHT; returns the process, the display and the window."""
    proc = subprocess.Popen([lumora], env=env, stdout=stdout, stderr=stderr)
    x = X11()
    deadline = time.monotonic() + 90
    win = None
    while time.monotonic() < deadline and not win:
        win = x.find('lumora.')
        time.sleep(0.3)
    if not win:
        proc.terminate()
        raise Failure('no window')
    subprocess.run(['xdotool', 'windowsize', str(win), str(width), str(height)], check=False)
    subprocess.run(['xdotool', 'windowmove', str(win), '0', '0'], check=False)
    return proc, x, win


def window_command(title, what):
    x = X11()
    w = x.find(title)
    if not w:
        sys.exit(f'no window titled {title}')
    if what == 'mapped':
        print('mapped' if x.mapped(w) else 'unmapped')
    else:
        x.close(w)


def drag_from(x, tool, offers, start, target):
    """A real XDND drag driven through XTest: the drag source program TOOL shows its small window at
    START offering OFFERS ([(type, file of its bytes)]); the pointer drags from it and lets go at TARGET.
    Answers the source's process, which the caller ends once it has seen the drop (or not)."""
    ready = offers[0][1] + '.ready'
    if os.path.exists(ready):
        os.remove(ready)
    sx, sy = start
    source = subprocess.Popen([tool, ready, str(sx), str(sy)] + [a for o in offers for a in o])
    deadline = time.monotonic() + 30
    while not os.path.exists(ready):
        if time.monotonic() > deadline or source.poll() is not None:
            source.terminate()
            raise Failure('the drag source window never showed')
        time.sleep(0.1)
    x0, y0 = sx + 50, sy + 50
    x.move(x0, y0)
    time.sleep(0.2)
    x.button(True)
    for i in range(1, 4):
        x.move(x0 + 6 * i, y0 - 6 * i)
        time.sleep(0.1)
    tx, ty = target
    for i in range(1, 16):
        x.move(x0 + (tx - x0) * i / 15, y0 + (ty - y0) * i / 15)
        time.sleep(0.05)
    time.sleep(0.4)
    x.move(tx + 8, ty + 8)
    time.sleep(0.4)
    x.button(False)
    return source


# ---------------------------------------------------------------- driving

class Page:
    """The latest state the page's probe reported ("page state {...}" lines)."""

    def __init__(self, report):
        self.report = report
        self.offset = 0
        self.state = {}
        self.popout = {}
        # How often each command was answered ("ipc <command> <label>" lines).
        self.commands = {}

    def poll(self):
        try:
            with open(self.report, 'rb') as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return self.state
        end = chunk.rfind(b'\n') + 1
        self.offset += end
        for line in chunk[:end].decode('utf-8', 'replace').splitlines():
            if line.startswith('ipc '):
                name = line.split(' ')[1] if ' ' in line else ''
                self.commands[name] = self.commands.get(name, 0) + 1
            if line.startswith('page state '):
                try:
                    self.state = json.loads(line[len('page state '):])
                except ValueError:
                    pass
            elif line.startswith('page popout-state '):
                try:
                    self.popout = json.loads(line[len('page popout-state '):])
                except ValueError:
                    pass
        return self.state

    def settle(self, quiet=0.6, timeout=10):
        """The state once it has not changed for `quiet` seconds (a page
        still re-rendering may replace the element under a click)."""
        deadline = time.monotonic() + timeout
        last, since = self.poll(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.1)
            s = self.poll()
            if s is not last:
                last, since = s, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last

    def wait(self, what, test, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            s = self.poll()
            try:
                if test(s):
                    return s
            except (KeyError, TypeError, IndexError):
                pass
            if time.monotonic() > deadline:
                raise Failure(f'{what} (not within {timeout} s; the page last reported {json.dumps(s)[:1500]})')
            time.sleep(0.1)


def varied(rows, box):
    """Whether a box (x, y, w, h in screen pixels) of the screen holds more
    than two colours, sampled on a 12 x 12 lattice."""
    x, y, w, h = box
    seen = set()
    for j in range(12):
        py = min(len(rows) - 1, max(0, int(y + h * (j + 0.5) / 12)))
        for i in range(12):
            px = min(len(rows[0]) // 3 - 1, max(0, int(x + w * (i + 0.5) / 12)))
            seen.add(bytes(rows[py][px * 3:px * 3 + 3]))
    return len(seen) > 2


def share_of(rows, box, rgb, tolerance=8):
    """The share of a box's 12 x 12 lattice samples that show this colour."""
    x, y, w, h = box
    hits = 0
    for j in range(12):
        py = min(len(rows) - 1, max(0, int(y + h * (j + 0.5) / 12)))
        for i in range(12):
            px = min(len(rows[0]) // 3 - 1, max(0, int(x + w * (i + 0.5) / 12)))
            if all(abs(a - b) <= tolerance for a, b in zip(rows[py][px * 3:px * 3 + 3], rgb)):
                hits += 1
    return hits / 144


def box(s, key):
    q = s[key]
    return q['x'], q['y'], q['w'], q['h']


def count(s, key):
    return s[key]['n']


def centre(s, key):
    q = s[key]
    return q['x'] + q['w'] / 2, q['y'] + q['h'] / 2


class Driver:
    def __init__(self, report, root, shots, width, height):
        self.page = Page(report)
        self.root = root
        self.shots = shots
        self.width, self.height = width, height
        self.x = X11()
        self.win = self.x.find('lumora.')
        if not self.win:
            raise Failure('no window titled lumora.')
        self.ox, self.oy = self.x.origin(self.win)

    def at(self, s, key):
        cx, cy = centre(s, key)
        return self.ox + cx, self.oy + cy

    def click(self, s, key):
        self.x.click(*self.at(s, key))

    def click_until(self, key, what, test, timeout=30):
        """Clicks `key` once the page is still, then waits for `test`; clicks
        again while nothing happened (the page on the same address), as a
        click into a page that is still re-rendering can be lost."""
        p = self.page
        deadline = time.monotonic() + timeout
        for attempt in range(3):
            s = p.settle()
            path = s['path']
            self.click(s, key)
            try:
                return p.wait(what, test, max(1, min(8, deadline - time.monotonic())))
            except Failure:
                if time.monotonic() > deadline:
                    raise
                if attempt == 2 or p.poll()['path'] != path:
                    # It was taken (or is the last): only slower than the first wait.
                    return p.wait(what, test, max(1, deadline - time.monotonic()))
        raise Failure(what)

    def shot(self, name, region=None, colour=None, paint_limit=30, file=None):
        """A picture of the screen, for people to look at. The screen trails
        the page on a busy machine (seconds, under load): taken once the
        place of `region` (a reported element's box) shows more than a flat colour,
        and the screen is still. With `colour` (the element's background, as the
        page reports it), once the box shows that colour: a dialog over a busy page
        is not told apart from the page by its variety, and the screen can stay
        still for seconds before the dialog's first frame."""
        deadline = time.monotonic() + 15
        if region:
            region = (region[0] + self.ox, region[1] + self.oy, region[2], region[3])
        rows = self.x.grab(self.width, self.height)
        if region and colour:
            t0, painted = time.monotonic(), time.monotonic() + paint_limit
            while share_of(rows, region, colour) < 0.4:
                if time.monotonic() > painted:
                    raise Failure(f'the screen never painted {name} (no {colour} in {region} within {paint_limit} s)')
                time.sleep(0.25)
                rows = self.x.grab(self.width, self.height)
            say(f'{name} was painted {time.monotonic() - t0:.1f} s after the page showed it')
            deadline = time.monotonic() + 15
        while region and not colour and not varied(rows, region) and time.monotonic() < deadline:
            time.sleep(0.25)
            rows = self.x.grab(self.width, self.height)
        while time.monotonic() < deadline:
            time.sleep(0.3)
            again = self.x.grab(self.width, self.height)
            if again == rows:
                break
            rows = again
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            with open(os.path.join(self.shots, file or f'desktop-{name}.png'), 'wb') as f:
                f.write(png(self.width, self.height, rows))
        return rows

    def open_workspace(self):
        p = self.page
        s = p.wait('the profile selector never showed its workspace', lambda s: count(s, 'wheel') >= 1, 60)
        self.shot('selector', box(s, 'wheel'))
        self.x.focus(self.win)
        t0 = time.monotonic()
        s = self.click_until('wheel', 'the workspace never opened to the frame',
                             lambda s: count(s, 'shell') == 1 and count(s, 'navRoot') >= 1 and count(s, 'firstLoad') == 0, 60)
        say(f'the workspace opened to the frame {time.monotonic() - t0:.1f} s after a click on its card')
        self.shot('frame', box(s, 'navRoot'))

    def hotkey(self):
        """The screenshot hotkey of the profile, pressed with xdotool: the
        monitor is captured into the save folder, queued and drained into the
        open workspace (the drain makes the image's row)."""
        p = self.page
        shots_dir = os.path.join(self.root, 'Screenshots')
        before = set(os.listdir(shots_dir))
        p.poll()
        # The drain writes new rows in chunks; a single row may go either way.
        rows_made = lambda: p.commands.get('db_create_one_image', 0) + p.commands.get('db_create_many_image', 0)
        created = rows_made()
        # A global shortcut: the window need not have the focus. The page
        # registers it once the frame is up, so a press may come first: pressed
        # again while nothing was saved.
        for attempt in range(3):
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+shift+F8'], check=True, timeout=30)
            try:
                s = p.wait('the screenshot hotkey showed no "Screenshot saved!"',
                           lambda s: 'Screenshot saved!' in s['toast']['text'], 15)
                break
            except Failure:
                if attempt == 2:
                    raise
        # The page saw Ctrl and Shift go down, but the grab took the key between:
        # a fresh press of each leaves no modifier held for the clicks that follow.
        self.x.press('Control_L')
        self.x.press('Shift_L')
        made = sorted(set(os.listdir(shots_dir)) - before)
        pngs = [n for n in made if n.startswith('screenshot_') and n.endswith('.png')]
        if not pngs:
            raise Failure(f'the hotkey wrote no screenshot into {shots_dir} (new there: {made})')
        with open(os.path.join(shots_dir, pngs[0]), 'rb') as f:
            if f.read(8) != b'\x89PNG\r\n\x1a\n':
                raise Failure(f'{pngs[0]} is not a PNG file')
        # Queued, then drained by the page: the drain makes the image's row.
        p.wait('the queued screenshot was never drained into the workspace (no image row created)',
               lambda s: rows_made() > created, 60)
        say(f'the screenshot hotkey (xdotool ctrl+shift+F8) captured {pngs[0]}, which was queued and drained '
            f'into the Screenshots folder')
        s = p.poll()
        # The saved notice and the drain's progress card share the bottom-right corner: stacked, never over each other.
        if count(s, 'toastCard') >= 1 and count(s, 'pipelineCard') == 1:
            (tx, ty, tw, th), (cx, cy, cw, ch) = box(s, 'toastCard'), box(s, 'pipelineCard')
            if tx < cx + cw and cx < tx + tw and ty < cy + ch and cy < ty + th:
                raise Failure(f'the notice {box(s, "toastCard")} lies over the progress card {box(s, "pipelineCard")}')
        self.shot('hotkey', box(s, 'toast'))

    def settings(self):
        """The settings page from the gear: a hotkey typed into its field is
        registered as a global shortcut (an xdotool press captures the screen
        while the page keeps the focus), and Boot on Startup writes and
        removes the XDG autostart entry."""
        p = self.page
        s = self.click_until('gear', 'the gear did not open the settings page', lambda s: count(s, 'settingsPage') == 1)
        s = self.click_until('settingsScreenshot', 'the Screenshot section did not show its hotkey field',
                             lambda s: count(s, 'hotkeyField') == 1)
        self.click_until('hotkeyField', 'the hotkey field did not start capturing',
                         lambda s: s['hotkeyField'].get('placeholder') == 'Press keys...', 15)
        subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+shift+F9'], check=True, timeout=30)
        p.wait('the hotkey field did not take ctrl+shift+F9 as "Ctrl+Shift+F9"',
               lambda s: s['hotkeyField'].get('value') == 'Ctrl+Shift+F9', 20)
        self.x.press('Control_L')
        self.x.press('Shift_L')
        self.shot('settings-hotkey', box(p.poll(), 'hotkeyField'))
        shots_dir = os.path.join(self.root, 'Screenshots')
        before = set(os.listdir(shots_dir))
        # Stored, then registered again by the frame: a press may come in between.
        made = []
        for attempt in range(3):
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+shift+F9'], check=True, timeout=30)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                made = [n for n in set(os.listdir(shots_dir)) - before if n.startswith('screenshot_') and n.endswith('.png')]
                if made:
                    break
                time.sleep(0.25)
            if made:
                break
        self.x.press('Control_L')
        self.x.press('Shift_L')
        if not made:
            raise Failure(f'the hotkey set in the settings page (ctrl+shift+F9) wrote no screenshot into {shots_dir}')
        say(f'the hotkey set in the settings field (Ctrl+Shift+F9) is a global shortcut: an xdotool press captured {made[0]}')

        entry = os.path.join(os.environ['XDG_CONFIG_HOME'], 'autostart', 'lumora.desktop')
        if os.path.exists(entry):
            raise Failure(f'{entry} is there before Boot on Startup was switched on')
        self.click_until('settingsGeneral', 'the General section did not show Boot on Startup',
                         lambda s: count(s, 'bootSwitch') == 1 and s['bootSwitch'].get('disabled') is False)
        self.click_until('bootSwitch', 'Boot on Startup did not switch on', lambda s: s['bootSwitch'].get('checked') == 'true')
        deadline = time.monotonic() + 15
        while not os.path.exists(entry) and time.monotonic() < deadline:
            time.sleep(0.2)
        if not os.path.exists(entry):
            raise Failure(f'Boot on Startup wrote no {entry}')
        with open(entry) as f:
            text = f.read()
        execs = [line[5:] for line in text.splitlines() if line.startswith('Exec=')]
        if 'X-Lumora-Autostart=true' not in text or not execs or os.path.basename(execs[0].strip('"')) != 'lumora':
            raise Failure(f'the autostart entry does not start lumora:\n{text}')
        self.shot('settings-autostart', box(p.poll(), 'bootSwitch'))
        self.click_until('bootSwitch', 'Boot on Startup did not switch off', lambda s: s['bootSwitch'].get('checked') == 'false')
        deadline = time.monotonic() + 15
        while os.path.exists(entry) and time.monotonic() < deadline:
            time.sleep(0.2)
        if os.path.exists(entry):
            raise Failure(f'Boot on Startup switched off left {entry}')
        say(f'Boot on Startup wrote {entry} (Exec={execs[0]}) and removed it again')
        subprocess.run(['xdotool', 'key', 'Escape'], check=True, timeout=30)
        p.wait('Escape did not close the settings page', lambda s: count(s, 'settingsPage') == 0, 15)

    def drop(self):
        """A file dragged from another program's window (a real XDND drag
        driven by XTest) reaches the staging screen, and imports."""
        p = self.page
        tool = os.environ.get('LUMORA_DRAG_SOURCE', '')
        if not os.access(tool, os.X_OK):
            raise Failure(f'no drag source program at {tool!r}: build the lumora_drag_source target')
        src = os.path.join(os.path.dirname(self.root), 'incoming', 'dropped ink.jpg')
        os.makedirs(os.path.dirname(src), exist_ok=True)
        with open(src, 'wb') as f:
            f.write(seeded_jpeg(7100))
        offer = src + '.uri-list'
        with open(offer, 'w') as f:
            f.write('file://' + urllib.request.pathname2url(src) + '\r\n')
        # Beside the folders, low on the screen; the drag ends over the page's middle.
        start = (40, self.height - 160)
        for attempt in range(3):
            source = drag_from(self.x, tool, [('text/uri-list', offer)], start, (self.ox + self.width // 2, self.oy + self.height // 2))
            try:
                try:
                    s = p.wait('the dropped file never reached the staging screen',
                               lambda s: count(s, 'importDialog') == 1 and count(s, 'stagedTiles') == 1, 20)
                    break
                except Failure:
                    if attempt == 2:
                        raise
            finally:
                source.terminate()
                source.wait(timeout=10)
        say('a file dragged from another program\'s window (XDND through XTest) reached the staging screen')
        # The staging screen's import button, in its own colour: the screen trails the page under
        # load, and the staged tile's place alone passed over the folder's thumbnails beneath.
        s = p.settle()
        self.shot('drop', box(s, 'importButton'), colour=s['importButton'].get('bg'))
        s = self.click_until('importButton', 'importing the dropped file showed no "Imported 1 image"',
                             lambda s: 'Imported 1 image' in s['toast']['text'] and count(s, 'importDialog') == 0, 60)
        if not os.path.exists(os.path.join(self.root, 'dropped ink.jpg')):
            raise Failure('the dropped file was not copied into the workspace')
        say('the dropped file was imported into the workspace ("Imported 1 image")')

    def to_root(self):
        p = self.page
        p.wait('the navigator shows no root', lambda s: count(s, 'navRoot') >= 1 and count(s, 'firstLoad') == 0)
        return self.click_until('navRoot', 'the root folder page never showed its folders',
                                lambda s: count(s, 'folderPage') == 1 and count(s, 'libraryCard') == 1
                                and count(s, 'canvasCard') == 1 and count(s, 'inboxCard') == 1)

    def grid(self):
        p = self.page
        self.to_root()
        # The count's digits: its grouping follows the locale.
        self.click_until('libraryCard', f'the Library folder page never counted {LIBRARY_IMAGES} items',
                         lambda s: re.sub(r'\D', '', s['folderCount']['text']) == str(LIBRARY_IMAGES)
                         and count(s, 'tiles') > 0, 60)
        s = p.wait('the Library tiles never all resolved',
                   lambda s: count(s, 'tiles') > 0 and count(s, 'readyTiles') == count(s, 'tiles')
                   and count(s, 'loadedThumbs') >= count(s, 'visibleTiles') > 0, 60)
        say(f'a folder of {LIBRARY_IMAGES:,} images ("{s["folderCount"]["text"]}"): {count(s, "tiles")} tiles mounted, '
            f'{count(s, "readyTiles")} resolved, {count(s, "visibleTiles")} in view with '
            f'{count(s, "loadedThumbs")} thumbnails shown')
        self.shot('grid', box(s, 'lastTile'))

    def canvas(self):
        p = self.page
        self.to_root()
        t0 = time.monotonic()
        s = self.click_until('canvasCard', 'the canvas editor never finished loading',
                             lambda s: count(s, 'canvasSurface') == 1 and count(s, 'canvasLoading') == 0
                             and s['draws'] > 0, 60)
        if not s.get('webgl2'):
            raise Failure('the canvas has no WebGL2 context')
        # The pointer off the surface: hovering is input too.
        self.x.move(self.ox + 8, self.oy + self.height - 8)
        cx, cy = (int(v) for v in self.at(s, 'canvasSurface'))
        # Inside the surface's corner: the canvas around the element.
        ex, ey = self.ox + s['canvasSurface']['x'] + 6, self.oy + s['canvasSurface']['y'] + 6
        want = '#%02x%02x%02x' % SWATCH_RGB

        def near(px):
            return max(abs(a - b) for a, b in zip(px, SWATCH_RGB)) <= 12

        def pixel():
            rows = self.x.grab(self.width, self.height)
            px = tuple(rows[cy][cx * 3:cx * 3 + 3])
            edge = tuple(rows[ey][ex * 3:ex * 3 + 3])
            return px, near(px) and not near(edge)

        # Its texture arrives after the first frame (a placeholder until then).
        deadline = time.monotonic() + 30
        px, ok = pixel()
        while not ok and time.monotonic() < deadline:
            time.sleep(0.25)
            px, ok = pixel()
        got = '#%02x%02x%02x' % px
        if not ok:
            self.shot('canvas')
            raise Failure(f'the canvas centre ({cx},{cy}) is {got}, not the image element\'s {want} '
                          f'(or its corner ({ex},{ey}) is the image\'s colour too)')
        shown = time.monotonic() - t0
        # Late arrivals (a sharper texture, the canvas's own thumbnail) may
        # still draw once or twice on a loaded machine: wait for a quiet
        # second, then an idle canvas must not draw at all.
        quiet_by = time.monotonic() + 10
        before = p.poll()['draws']
        while time.monotonic() < quiet_by:
            time.sleep(1.0)
            now = p.poll()['draws']
            if now == before:
                break
            before = now
        time.sleep(2.0)
        after = p.poll()['draws']
        self.shot('canvas')
        if after != before:
            raise Failure(f'the idle canvas made {after - before} draw calls in 2 s')
        px, ok = pixel()
        if not ok:
            raise Failure(f'the canvas centre ({cx},{cy}) became #%02x%02x%02x while idle' % px)
        say(f'the canvas drew its image element {shown:.1f} s after the click: pixel ({cx},{cy}) is {got} '
            f'(the image is {want}), its corner ({ex},{ey}) is not; {before} draw calls until then, 0 in 2 s idle')

    def pen(self):
        """A pen stroke from real pointer input is saved, and drawn again once the canvas reopens."""
        p = self.page
        canvas_path = os.path.join(self.root, 'Moodboard.lumora-canvas')
        s = p.settle()
        cx, cy = (int(v) for v in self.at(s, 'canvasSurface'))
        # beside the image, above the floating toolbar
        x0, y0, x1, y1 = cx - 320, cy - 160, cx - 120, cy - 100
        self.x.press('p')
        time.sleep(0.3)
        self.x.move(x0, y0)
        time.sleep(0.1)
        self.x.button(True)
        for i in range(1, 25):
            self.x.move(x0 + (x1 - x0) * i / 24, y0 + (y1 - y0) * i / 24)
            time.sleep(0.02)
        self.x.button(False)
        self.x.press('Escape')

        def drawings():
            try:
                with open(canvas_path) as f:
                    return [e for e in json.load(f).get('elements', []) if e.get('type') == 'drawing']
            except (OSError, ValueError):
                return []
        deadline = time.monotonic() + 20
        while not drawings():
            if time.monotonic() > deadline:
                self.shot('pen')
                raise Failure('the pen stroke was never saved to the canvas file')
            time.sleep(0.2)
        colour = drawings()[0].get('color', '#3a8fe0')
        rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
        # the view is fitted to the content again on reopening, so the stroke is looked for over the whole surface
        sx, sy, sw, sh = (int(s['canvasSurface'][k]) for k in ('x', 'y', 'w', 'h')) if all(k in s['canvasSurface'] for k in ('w', 'h')) else (0, 0, self.width, self.height)

        def on_stroke():
            rows = self.x.grab(self.width, self.height)
            hits = 0
            # inside the surface's edge, clear of its focus ring
            for y in range(self.oy + sy + 10, min(self.height, self.oy + sy + sh - 10), 2):
                row = rows[y]
                for x in range(self.ox + sx + 10, min(self.width, self.ox + sx + sw - 10), 2):
                    if max(abs(row[x * 3 + i] - rgb[i]) for i in range(3)) <= 24:
                        hits += 1
            return hits, hits >= 40
        # reopened: away to the start and back through its card
        self.to_root()
        self.click_until('canvasCard', 'the canvas editor never reopened',
                         lambda s: count(s, 'canvasSurface') == 1 and count(s, 'canvasLoading') == 0 and s['draws'] > 0, 60)
        self.x.move(self.ox + 8, self.oy + self.height - 8)
        deadline = time.monotonic() + 20
        px, ok = on_stroke()
        while not ok and time.monotonic() < deadline:
            time.sleep(0.25)
            px, ok = on_stroke()
        self.shot('pen')
        if not ok:
            raise Failure(f'after reopening, only {px} sampled pixels of the canvas are the stroke\'s {colour}')
        say(f'a pen stroke drawn by real pointer input was saved ({len(drawings()[0].get("points", [])) // 2} points) '
            f'and drawn again in {colour} after the canvas reopened ({px} sampled pixels)')

    def search(self):
        p = self.page
        self.x.focus(self.win)
        self.x.press('Control_L', 'k')
        p.wait('Ctrl+K did not open the search overlay with its field focused',
               lambda s: count(s, 'searchOverlay') == 1 and s['focus'] == 'search')
        query = 'image'
        self.x.type(query)
        p.wait(f'the query "{query}" showed no tiles',
               lambda s: count(s, 'searchTiles') > 0 and s['searchCount']['text'] not in ('', '...'), 60)
        s = p.wait(f'the tiles of "{query}" never resolved',
                   lambda s: count(s, 'searchReady') == count(s, 'searchTiles')
                   and count(s, 'searchThumbs') >= count(s, 'searchVisible') > 0, 60)
        say(f'Ctrl+K opened the search overlay; "{query}" shows {count(s, "searchTiles")} tiles '
            f'({count(s, "searchReady")} resolved) of {s["searchCount"]["text"]} results')
        self.shot('search', box(s, 'searchThumbs'))
        self.x.press('Control_L', 'k')
        p.wait('Ctrl+K did not close the search overlay', lambda s: count(s, 'searchOverlay') == 0)

    def drag(self):
        p = self.page
        self.to_root()
        self.click_until('inboxCard', 'the Inbox folder page never showed moveme.jpg and the Archive folder in the tree',
                         lambda s: count(s, 'movemeTile') == 1 and count(s, 'archiveRow') == 1
                         and count(s, 'readyTiles') >= 1)
        s = p.settle()
        source = os.path.join(self.root, 'Inbox', 'moveme.jpg')
        target = os.path.join(self.root, 'Archive', 'moveme.jpg')
        ax, ay = self.at(s, 'movemeTile')
        bx, by = self.at(s, 'archiveRow')
        self.x.move(ax, ay)
        time.sleep(0.1)
        self.x.button(True)
        for i in range(1, 4):
            self.x.move(ax + 4 * i, ay + 4 * i)
            time.sleep(0.03)
        for i in range(1, 16):
            self.x.move(ax + 12 + (bx - ax - 12) * i / 15, ay + 12 + (by - ay - 12) * i / 15)
            time.sleep(0.03)
        p.wait('the Archive row never marked itself as the drop target', lambda s: s['archiveRow']['drop'], 10)
        time.sleep(1)
        self.shot('drag')
        self.x.button(False)
        deadline = time.monotonic() + 20
        while not (os.path.exists(target) and not os.path.exists(source)):
            if time.monotonic() > deadline:
                raise Failure(f'the drop did not move the file (Inbox has it: {os.path.exists(source)}, '
                              f'Archive has it: {os.path.exists(target)})')
            time.sleep(0.1)
        s = p.wait('the move showed no toast', lambda s: 'Moved' in s['toast']['text'], 20)
        say(f'a drag from Inbox to Archive moved moveme.jpg on disk ("{s["toast"]["text"]}")')
        self.shot('moved', box(s, 'toast'))

    def tag(self):
        """A tag typed into the bulk editor's tag field is created, saved and
        shown on the card."""
        p = self.page
        name = 'moodboard'
        self.to_root()
        self.click_until('inboxCard', 'the Inbox folder page never showed moveme.jpg',
                         lambda s: count(s, 'movemeCheck') == 1 and count(s, 'readyTiles') >= 1)
        self.click_until('movemeCheck', 'selecting moveme.jpg did not show the bulk editor',
                         lambda s: count(s, 'bulkEditor') == 1 and count(s, 'bulkTags') == 1)
        s = p.settle()
        self.click(s, 'bulkTags')
        p.wait('the tag field did not take focus', lambda s: s['focus'] == 'tags', 10)
        self.x.type(name)
        s = p.wait(f'typing "{name}" did not offer to create the tag', lambda s: name in s['tagCreate'].get('text', ''), 10)
        self.shot('tag-editor', box(s, 'tagCreate'))
        self.x.press('Return')
        p.wait(f'Enter did not put "{name}" into the tag field as a chip',
               lambda s: name in s['bulkChips'].get('text', '') and count(s, 'bulkSave') == 1, 20)
        s = p.settle()
        self.click(s, 'bulkSave')
        s = p.wait(f'the saved tag "{name}" never showed on moveme.jpg\'s card',
                   lambda s: count(s, 'bulkEditor') == 0 and name in s['movemeChips'].get('text', ''), 30)
        say(f'a tag typed into the editor was created, saved and shown on the card ("{s["movemeChips"]["text"]}")')
        # The card's chips show under the pointer.
        self.x.move(*self.at(s, 'movemeTile'))
        time.sleep(0.5)
        self.shot('tagged', box(s, 'movemeChips'))

    def graph(self):
        """The graph page: cross-origin isolated, its layout in the worker on
        shared memory, and settled."""
        p = self.page
        p.wait('the navigator shows no Graph link', lambda s: count(s, 'graphLink') == 1)
        t0 = time.monotonic()
        self.click_until('graphLink', 'the graph page never showed its canvas',
                         lambda s: s['path'].startswith('/graph') and count(s, 'graphCanvas') == 1, 60)
        s = p.wait('the graph page never started its simulation', lambda s: s['graph']['kind'] != '', 60)
        g = s['graph']
        if not g['isolated']:
            raise Failure('the graph page is not cross-origin isolated (crossOriginIsolated is not true)')
        if not g['sharedMemory']:
            raise Failure('the graph page has no SharedArrayBuffer')
        if g['kind'] != 'worker':
            raise Failure(f'the graph layout runs {g["kind"]}, not in the worker on shared memory')
        s = p.wait('the graph layout never settled', lambda s: s['graph']['settled'] and s['graph']['visible'] > 0, 240)
        if not s.get('webgl2'):
            raise Failure('the graph page has no WebGL2 context')
        say(f'the graph page is cross-origin isolated, lays out in the worker on shared memory and settled '
            f'{time.monotonic() - t0:.1f} s after the click ({s["graph"]["visible"]} nodes shown)')
        self.shot('graph', box(s, 'graphCanvas'))

    def autotagger(self):
        """The Auto Tagger page lists the installed generated tagger, and a
        run started from it completes."""
        p = self.page
        p.wait('the navigator shows no Auto Tagger link', lambda s: count(s, 'aiLink') == 1)
        self.click_until('aiLink', 'the Auto Tagger page never opened', lambda s: count(s, 'aiPage') == 1, 30)
        s = p.wait('the Auto Tagger page does not list the installed tagger',
                   lambda s: s['aiTaggerState'].get('text') == 'Installed', 30)
        self.shot('autotagger-setup', box(s, 'aiPage'))
        self.click_until('aiPipelineTab', 'the Pipeline tab never showed the run form', lambda s: count(s, 'aiStart') == 1, 30)
        s = p.wait('the run form does not count the seeded scope (Archive, two images)',
                   lambda s: s['aiCounts'].get('text', '').startswith('2 images to tag'), 30)
        scope = s['aiCounts']['text']
        t0 = time.monotonic()
        self.click_until('aiStart', 'the run never started', lambda s: count(s, 'aiProgress') == 1 or 'Tagging finished' in s['toast'].get('text', ''), 60)
        self.shot('autotagger-running', box(p.poll(), 'aiPage'))
        s = p.wait('the tagging run never finished', lambda s: 'Tagging finished' in s['toast'].get('text', ''), 900)
        say(f'the Auto Tagger page listed the installed tagger; a run over Archive ("{scope}") finished '
            f'{time.monotonic() - t0:.1f} s after Start')
        self.shot('autotagger-done', box(s, 'aiPage'))

    def keep(self):
        """Choices the next start must bring back: the zoom at 120% and the
        tree scoped to Archive (the profile and workspace are already chosen)."""
        p = self.page
        self.x.focus(self.win)
        # The scope first: the page's boxes are screen pixels only at 100%.
        s = p.settle()
        self.x.right_click(*self.at(s, 'archiveRow'))
        s = p.wait('the folder menu offers no "Scope to folder"', lambda s: count(s, 'scopeItem') == 1, 10)
        self.click(s, 'scopeItem')
        p.wait('the tree was not scoped to Archive', lambda s: 'Archive' in s['hoist']['text'], 10)
        for _ in range(2):
            self.x.press('Control_L', 'equal')
            time.sleep(0.4)
        s = p.wait('the zoom never reached 120%', lambda s: s['zoom'] == '1.2', 20)
        say('zoomed to 120% and scoped the tree to Archive')
        self.shot('kept', box(s, 'hoist'))

    def popout_wait(self, what, test, timeout=30):
        p = self.page
        deadline = time.monotonic() + timeout
        while True:
            p.poll()
            try:
                if test(p.popout):
                    return p.popout
            except (KeyError, TypeError, IndexError):
                pass
            if time.monotonic() > deadline:
                raise Failure(f'{what} (not within {timeout} s; the pop-out last reported {json.dumps(p.popout)[:1500]})')
            time.sleep(0.1)

    def popout(self):
        """An image opened in its own window: it binds and shows, pins,
        wears the main window's theme and closes back into the main window's list."""
        p = self.page
        s = self.to_root()
        self.x.right_click(*self.at(s, 'swatchTile'))
        s = p.wait('the image menu offers no "Open in new window"', lambda s: count(s, 'popoutItem') == 1, 10)
        t0 = time.monotonic()
        self.click(s, 'popoutItem')
        pop = self.popout_wait('the pop-out never showed its image', lambda q: count(q, 'popoutImage') == 1, 60)
        w = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            w = self.x.find('swatch.png')
            if w and self.x.mapped(w):
                break
            time.sleep(0.2)
        if not w or not self.x.mapped(w):
            raise Failure('the pop-out window titled swatch.png never showed')
        say(f'the pop-out showed its image {time.monotonic() - t0:.1f} s after "Open in new window"')
        if pop['theme'] != p.poll()['theme'] or not pop['theme']:
            raise Failure(f'the pop-out wears the {pop["theme"]!r} theme, the main window {p.poll()["theme"]!r}')
        s = p.wait('the main window never listed the pop-out', lambda s: count(s, 'popoutPill') == 1 and '1 open' in s['popoutPill']['text'])
        ox, oy = self.x.origin(w)
        self.x.move(ox + 200, oy + 200)
        pop = self.popout_wait('the pop-out controls never showed under the pointer', lambda q: count(q, 'popoutShown') == 1 and count(q, 'popoutPin') == 1)
        self.shot('intake-popout-dark-1280', (ox + pop['popoutImage']['x'], oy + pop['popoutImage']['y'], 200, 200))
        cx, cy = centre(pop, 'popoutPin')
        self.x.click(ox + cx, oy + cy)
        pop = self.popout_wait('pinning never took', lambda q: count(q, 'popoutUnpin') == 1)
        say(f'the pop-out is pinned and wears the main window\'s {pop["theme"]} theme')
        # A theme changed in the main window reaches the open pop-out's document, and back again
        # (the probe sends the main window's broadcast on Ctrl+Alt+Shift+Y).
        self.x.focus(self.win)
        first = pop['theme']
        for theme in ('light' if first == 'dark' else 'dark', first):
            self.x.press('Control_L', 'Alt_L', 'Shift_L', 'y')
            pop = self.popout_wait(f'the open pop-out never followed the main window to the {theme} theme',
                                   lambda q, theme=theme: q['theme'] == theme, 20)
        say(f'a theme change in the main window reached the open pop-out (to {"light" if first == "dark" else "dark"} and back)')
        # The main window's list of pop-outs, opened from its pill (below the pop-out) and closed by Escape.
        s = p.settle()
        self.click(s, 'popoutPill')
        s = p.wait('the pop-out list never opened', lambda s: 'swatch.png' in s['popoutPill']['text'], 10)
        self.shot('intake-popout-panel-dark-1280', box(s, 'popoutPill'))
        # Keys go to the window with the input focus; there is no window manager to move it on a click.
        self.x.focus(self.win)
        self.x.press('Escape')
        p.wait('Escape never folded the pop-out list', lambda s: count(s, 'popoutPill') == 1 and 'swatch.png' not in s['popoutPill']['text'], 10)
        self.x.move(ox + 200, oy + 200)
        pop = self.popout_wait('the pop-out controls never showed under the pointer', lambda q: count(q, 'popoutShown') == 1 and count(q, 'popoutClose') == 1)
        cx, cy = centre(pop, 'popoutClose')
        self.x.click(ox + cx, oy + cy)
        p.wait('the main window still lists the pop-out after it closed', lambda s: count(s, 'popoutPill') == 0, 30)
        if self.x.find('swatch.png'):
            raise Failure('the pop-out window is still there after it closed')
        say('the pop-out closed and the main window forgot it')
        self.x.focus(self.win)

    def reopened(self):
        p = self.page
        s = p.wait('the restarted window did not come back to the workspace, its zoom and its tree scope',
                   lambda s: count(s, 'shell') == 1 and count(s, 'wheel') == 0 and s['zoom'] == '1.2'
                   and 'Archive' in s['hoist']['text'], 60)
        say(f'after a restart the window reopened {s["path"]} at 120% with the tree scoped to Archive')
        self.shot('reopened', box(s, 'hoist'))


    def steady(self, key, timeout=20):
        """The state once `key`'s box stays put for a second (the frame grows to a step's width)."""
        p, deadline = self.page, time.monotonic() + timeout
        s = p.settle()
        while time.monotonic() < deadline:
            time.sleep(1)
            again = p.settle()
            if box(again, key) == box(s, key):
                return again
            s = again
        return s

    def onboard(self):
        """A fresh profile through the four onboarding steps with real input,
        the folder chosen in GTK's own chooser, into the workspace's dashboard."""
        p = self.page
        step = lambda name: (lambda s: s['path'] == f'/onboarding/{name}' and count(s, 'onbContinue' if name != 'finish' else 'onbEnter') == 1)
        s = p.wait('the first start never showed the onboarding\'s profile step', step('user'), 90)
        self.x.focus(self.win)
        self.shot('onboarding-user', box(s, 'onboarding'), file='pages-onboarding-user-webkit.png')
        self.click(p.settle(), 'onbName')
        self.x.type('Ann Example')
        self.click(p.settle(), 'onbUsername')
        self.x.type('ann')
        s = self.click_until('onbContinue', 'the profile step did not lead to the workspace step', step('workspace'))
        say('the profile step led to the workspace step')
        self.click(p.settle(), 'onbName')
        self.x.type('Studio')
        os.makedirs(self.root, exist_ok=True)
        for i in range(3):
            with open(os.path.join(self.root, f'first-{i + 1}.jpg'), 'wb') as f:
                f.write(seeded_jpeg(i + 7))
        self.click(p.settle(), 'onbSelect')
        # GTK's folder chooser opens on its recent files, where a typed location
        # is not taken: Alt+Home goes to the home folder first. The location is
        # typed without its trailing slash (Delete drops an inline completion), and
        # Enter chooses that folder; each key is tried in turn until the page has it.
        time.sleep(2)
        self.x.press('Alt_L', 'Home')
        time.sleep(1)
        self.x.press('Control_L', 'l')
        time.sleep(0.5)
        self.x.type(self.root.rstrip('/'))
        time.sleep(1)
        self.x.press('Delete')
        chosen = lambda s: self.root in s['primaryFolder']['text']
        for keys in (('Return',), ('Return',), ('Alt_L', 'o'), ('Return',), ('Alt_L', 'o')):
            self.x.press(*keys)
            try:
                s = p.wait('the chooser did not hand its folder to the workspace step', chosen, 5)
                break
            except Failure:
                continue
        else:
            s = p.wait('the chooser did not hand its folder to the workspace step', chosen, 5)
        self.x.focus(self.win)
        self.shot('onboarding-workspace', box(s, 'onboarding'), file='pages-onboarding-workspace-webkit.png')
        s = self.click_until('onbContinue', 'the workspace step did not lead to the clipper step', step('extension'), 60)
        # The screen trails the page: each step's picture waits for its own button's colour where it stands.
        # The pointer off the buttons: a hovered one is paler than its colour.
        self.x.move(self.ox + 4, self.oy + self.height - 4)
        s = self.steady('onbContinue')
        self.shot('onboarding-extension', box(s, 'onbContinue'), s['onbContinue'].get('bg'), file='pages-onboarding-extension-webkit.png')
        s = self.click_until('onbContinue', 'the clipper step did not lead to the finish step', step('finish'))
        self.x.move(self.ox + 4, self.oy + self.height - 4)
        s = self.steady('onbEnter')
        self.shot('onboarding-finish', box(s, 'onbEnter'), s['onbEnter'].get('bg'), file='pages-onboarding-finish-webkit.png')
        t0 = time.monotonic()
        s = self.click_until('onbEnter', 'the finish step did not open the workspace',
                             lambda s: s['path'] == '/' and count(s, 'shell') == 1 and count(s, 'navRoot') >= 1, 120)
        say(f'onboarding opened the new workspace on "/" {time.monotonic() - t0:.1f} s after "Enter lumora"')
        # Each tile's text is its count, then its label: a count still loading shows "…".
        counted = lambda s: (count(s, 'dashboard') == 1 and count(s, 'dashboardTiles') == 4
                             and all(re.match(r'\d', t) for t in s['dashboardTiles']['text'].split(' | ')))
        s = p.wait('the dashboard never showed its four counts', counted, 60)
        say(f'the dashboard shows its counts: {s["dashboardTiles"]["text"]}')
        self.shot('onboarding-dashboard', box(s, 'dashboard'), file='pages-onboarding-dashboard-webkit.png')


def driven(report, root, shots, steps):
    """Runs the Driver's STEPS in order; a failure leaves a picture of the screen."""
    d = Driver(report, root, shots, 1280, 800)
    try:
        for step in steps:
            getattr(d, step)()
    except Failure:
        try:
            d.shot('failure')
        except Failure:
            pass
        raise


def onboard(report, root, shots):
    driven(report, root, shots, ['onboard'])


def reopened(report, shots):
    driven(report, '', shots, ['reopened'])


def drive(report, root, shots):
    driven(report, root, shots, ['open_workspace', 'popout', 'hotkey', 'settings', 'drop', 'graph', 'grid', 'canvas',
                                 'pen', 'search', 'tag', 'drag', 'autotagger', 'keep'])


def install_models(data_dir, lumora):
    """The generated tagger and embedding models and the runtime, as a
    download leaves them (the end-to-end tests' web/e2e/aiModels.ts does the same)."""
    cache = os.environ.get('LUMORA_SETUP_CACHE') or os.path.join(
        os.environ.get('XDG_CACHE_HOME') or os.path.join(os.path.expanduser('~'), '.cache'), 'lumora')
    runtime = os.path.join(cache, 'onnxruntime-node-1.30.0/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1')
    made = os.path.join(os.path.dirname(os.path.abspath(lumora)), 'test-models')
    if not os.path.exists(runtime) or not os.path.exists(os.path.join(made, 'tagger.onnx')):
        raise Failure(f'no runtime at {runtime} or no generated models in {made}: run scripts/setup and build lumora_test_models')
    models = os.path.join(data_dir, 'models')
    for sub in ('runtime', 'tagger-art', 'embeddings'):
        os.makedirs(os.path.join(models, sub), exist_ok=True)
    shutil.copyfile(runtime, os.path.join(models, 'runtime', 'libonnxruntime.so.1'))
    shutil.copyfile(os.path.join(made, 'tagger.onnx'), os.path.join(models, 'tagger-art', 'model.onnx'))
    with open(os.path.join(models, 'tagger-art', 'selected_tags.csv'), 'w') as f:
        f.write('tag_id,name,category,count\n1,long_hair,0,1\n2,hero,4,1\n3,general,9,1\n4,explicit,9,1\n')
    for name, to in (('clip_vision.onnx', 'vision_model.onnx'), ('clip_text.onnx', 'text_model.onnx'),
                     ('clip_tokenizer.json', 'tokenizer.json'), ('clip_config.json', 'model_config.json')):
        shutil.copyfile(os.path.join(made, name), os.path.join(models, 'embeddings', to))
    with open(os.path.join(models, 'embeddings', 'general_tags.txt'), 'w') as f:
        f.write('red\ngreen\nblue\n')
    for sub in ('tagger-art', 'embeddings'):
        with open(os.path.join(models, sub, 'revision.txt'), 'w') as f:
            f.write('1')
    say('installed the generated tagger and embedding models')


def main():
    try:
        if sys.argv[1] == 'seed':
            seed(*sys.argv[2:7])
        elif sys.argv[1] == 'models':
            install_models(sys.argv[2], sys.argv[3])
        elif sys.argv[1] == 'window':
            window_command(sys.argv[2], sys.argv[3])
        elif sys.argv[1] == 'drive':
            drive(*sys.argv[2:5])
        elif sys.argv[1] == 'onboard':
            onboard(*sys.argv[2:5])
        elif sys.argv[1] == 'reopened':
            reopened(*sys.argv[2:4])
        else:
            sys.exit(__doc__)
    except Failure as e:
        print(f'desktop smoke: FAIL: {e}', flush=True)
        sys.exit(1)


if __name__ == '__main__':
    main()
