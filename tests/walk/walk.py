#!/usr/bin/env python3
"""A person's walk through the real program: the program binary on demo scenarios under a
virtual X display, driven from outside with clicks and keys (xdotool), each screen captured
from X (ImageMagick's import) and checked for what a person would see:

- the page background is the theme's (0x030712): the colour most of the window shows;
- text is readable: in every 24 x 24 tile the strongest ink stands at least 3:1 against the
  tile's own background colour (pages, tabs and dialogs; the hero scenes are glows, not text);
- nothing is cut at the window's left or right edge;
- with a dialog open, Tab moves the focus ring only inside the dialog's card;
- with only DejaVu visible to fontconfig the window looks as it does with every font, so the
  embedded fonts are the ones drawn.

The renewal page and the support chat need an account: demo mode has none, so that part of the
walk runs the sandbox program on the sandbox's loopback service (tools/sandbox), signed in, and
reaches both pages from the subscription and help tabs.

usage: walk.py PROGRAM OUTDIR [SANDBOX SANDBOX_PROGRAM]
The captures are kept in OUTDIR (PNG) for people to look at. Exit 0 when every check holds,
1 otherwise, 77 when a tool is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 420, 746
LOGS = tempfile.gettempdir()  # the program's output, next to the captures once they have a folder
BACKGROUND = (0x03, 0x07, 0x12)
RAISED = (0x0F, 0x18, 0x28)

# Where a person clicks, in window coordinates (the window's fixed 420 x 746 layout).
DOCK = {"home": (67, 699), "split": (162, 699), "subs": (257, 699), "help": (352, 699)}
SETTINGS_BUTTON = (322, 23)
RENEW_BUTTON = (110, 304)  # "Продлить" on the subscription tab of an account
SUPPORT_TILE = (210, 105)  # "Поддержка", the middle tile on the help tab
SUPPORT_FIELD, SUPPORT_SEND = (180, 709), (380, 709)  # the chat's question field and its button
BANNER = (60, 621)  # the update banner's text, left of its button
TRIAL_BUTTON_FROM_BOTTOM = 18 + 24 + 8 + 24  # under the sign-in button: trial, then the bot line


def tool(name):
    path = shutil.which(name)
    if not path:
        print(f"walk: {name} missing", file=sys.stderr)
        sys.exit(77)
    return path


class Display:
    # -noreset: the server would otherwise start over each time its last client goes, and a
    # program started in that moment finds no display.
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            [tool("Xvfb"), "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        # Answering before the first client is let in.
        deadline = time.time() + 10
        while subprocess.run(["xdpyinfo", "-display", self.name], capture_output=True).returncode != 0:
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError(f"display {self.name} does not answer")
            time.sleep(0.1)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def read_ppm(data):
    # P6 header: magic, width, height, maxval, each separated by white space.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    w, h = int(fields[1]), int(fields[2])
    pixels = data[at:at + w * h * 3]
    return w, h, pixels


class Picture:
    def __init__(self, png):
        ppm = subprocess.run([tool("convert"), png, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        self.w, self.h, self.px = read_ppm(ppm)
        self.file = png

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return self.px[i], self.px[i + 1], self.px[i + 2]

    def mode(self, x0=0, y0=0, x1=None, y1=None, step=2):
        x1 = self.w if x1 is None else x1
        y1 = self.h if y1 is None else y1
        counts = {}
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                c = self.at(x, y)
                counts[c] = counts.get(c, 0) + 1
        return max(counts, key=counts.get)


def distance(a, b):
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))


def luminance(c):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def check_background(p):
    m = p.mode()
    if distance(m, BACKGROUND) > 10:
        return [f"background is #{m[0]:02x}{m[1]:02x}{m[2]:02x}, not the theme's #030712"]
    return []


# Text colours of the theme: a measured glyph core close to one of them is taken as that
# colour (small text never reaches its full colour in every pixel).
THEME_INKS = [
    (0xF2, 0xF8, 0xFF), (0x8B, 0x95, 0xAD), (0x56, 0x62, 0x79), (0xDC, 0xEB, 0xFF), (0x00, 0xD4, 0xFF),
    (0x02, 0x13, 0x1C), (0x5B, 0x7F, 0xFF), (0x34, 0xD3, 0x99), (0xFF, 0x4D, 0x6D), (0xFB, 0xBF, 0x24),
    (0x9E, 0xEB, 0xFF), (0xCF, 0xF4, 0xFF), (0xB7, 0xDC, 0xEB), (0xFF, 0xAA, 0xB9), (0xCF, 0xE9, 0xFF),
    (0xA0, 0xF5, 0xD7), (0xB4, 0xC8, 0xFF), (0xFD, 0xE0, 0x8C), (0x65, 0x71, 0x8A),
]


INK_CACHE = {}


def theme_ink(c):
    """The theme's text colour this pixel is drawn in, or None for anything else (glows,
    borders, blends of translucent shapes)."""
    if c not in INK_CACHE:
        best = min(THEME_INKS, key=lambda t: distance(t, c))
        INK_CACHE[c] = best if distance(best, c) <= 20 else None
    return INK_CACHE[c]


def sharp(p, x, y, c, back):
    """A glyph's pixel: within two pixels the picture jumps by half its own distance from the
    background (glows and gradients change slowly)."""
    need = distance(c, back) / 2
    for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2), (1, 0), (-1, 0), (0, 1), (0, -1)):
        nx, ny = x + dx, y + dy
        if 0 <= nx < p.w and 0 <= ny < p.h and distance(p.at(nx, ny), c) >= need:
            return True
    return False


def check_contrast(p, box=None, tile=24, ink=60, margin=8):
    """Every tile with text (sharp pixels in one of the theme's text colours) has text at 3:1 or
    better against the tile's own background; a glyph's core may lie just past the tile."""
    x0s, y0s, x1s, y1s = box if box else (0, 0, p.w, p.h)
    problems = []
    for ty in range(y0s, y1s - tile + 1, tile):
        for tx in range(x0s, x1s - tile + 1, tile):
            back = p.mode(tx, ty, tx + tile, ty + tile, 1)
            best, count = None, 0
            for y in range(max(y0s, ty - margin), min(y1s, ty + tile + margin)):
                for x in range(max(x0s, tx - margin), min(x1s, tx + tile + margin)):
                    c = p.at(x, y)
                    drawn = theme_ink(c)
                    if drawn and distance(c, back) > ink and sharp(p, x, y, c, back):
                        if tx <= x < tx + tile and ty <= y < ty + tile:
                            count += 1
                        ratio = contrast(drawn, back)
                        if best is None or ratio > best[0]:
                            best = (ratio, c)
            if best and count >= 6 and best[0] < 3.0:
                problems.append(f"ink #{bytes(best[1]).hex()} on #{bytes(back).hex()} at {tx},{ty}: "
                                f"{best[0]:.2f}:1")
    return problems


def check_edges(p, band=2, ink=60, skip=()):
    problems = []
    for x in list(range(band)) + list(range(p.w - band, p.w)):
        for y in range(p.h):
            if any(a <= y < b for a, b in skip):
                continue
            if distance(p.at(x, y), BACKGROUND) > ink and distance(p.at(x, y), p.at(min(x + 6, p.w - 1) if x < band
                                                                                    else x - 6, y)) > ink:
                problems.append(f"something cut at the edge at {x},{y}")
                return problems
    return problems


def card_box(p):
    """The dialog card: the bounding box of the raised surface colour."""
    xs, ys = [], []
    for y in range(0, p.h, 2):
        for x in range(0, p.w, 2):
            if distance(p.at(x, y), RAISED) <= 3:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def changed_box(a, b, level=24):
    """The bounding box of what differs between two captures of the same window."""
    row = a.w * 3
    xs, ys = [], []
    for y in range(a.h):
        ra, rb = a.px[y * row:(y + 1) * row], b.px[y * row:(y + 1) * row]
        if ra == rb:
            continue
        for x in range(a.w):
            i = x * 3
            if max(abs(ra[i] - rb[i]), abs(ra[i + 1] - rb[i + 1]), abs(ra[i + 2] - rb[i + 2])) > level:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


class Program:
    """The program on a demo scenario, or with `sandbox` (the sandbox tool, its folder) the
    sandbox program on the sandbox's loopback service, signed in to its account."""

    def __init__(self, binary, display, scenario, args=(), fonts=None, sandbox=None):
        self.home = tempfile.mkdtemp(prefix="walk-home-")
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "TORRELIN_DEMO"):
            env.pop(key, None)
        env.update(DISPLAY=display, HOME=self.home,
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=self.home, QT_QPA_PLATFORM="xcb")
        if fonts:
            env["FONTCONFIG_FILE"] = fonts
        if sandbox:
            # The sandbox gives the program its own folders and session bus.
            command = [sandbox[0], "--dir", sandbox[1], "--sign-in", binary, *args]
        else:
            env["TORRELIN_DEMO"] = scenario
            command = [binary, *args]
            if shutil.which("dbus-run-session"):
                command = ["dbus-run-session", "--", *command]
        self.env = env
        self.earlier = set(self._windows())
        self.log = open(os.path.join(LOGS, f"{scenario}-{int(time.time() * 1000)}.log"), "w")
        self.proc = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        try:
            self.window = self._find()
        except RuntimeError:
            self.close()
            raise
        time.sleep(1.2)  # past the page and tab transitions

    def _windows(self):
        return subprocess.run([tool("xdotool"), "search", "--onlyvisible", "--name", "^Torrelin$"],
                              env=self.env, capture_output=True, text=True, timeout=60).stdout.split()

    def _find(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            out = [w for w in self._windows() if w not in self.earlier]
            if out:
                return out[-1]
            if self.proc.poll() is not None:
                raise RuntimeError(f"program ended with {self.proc.returncode}")
            time.sleep(0.1)
        raise RuntimeError("no window")

    def xdo(self, *args):
        subprocess.run([tool("xdotool"), *args], env=self.env, check=True, timeout=60)

    def click(self, x, y, settle=0.9):
        self.xdo("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        self.xdo("mousemove", "--window", self.window, "1", str(HEIGHT - 1))
        time.sleep(settle)

    def scroll(self, notches):
        self.xdo("mousemove", "--window", self.window, str(WIDTH // 2), str(HEIGHT // 2), "click", "--repeat",
                 str(notches), "--delay", "30", "5")
        self.xdo("mousemove", "--window", self.window, "1", str(HEIGHT - 1))

    def key(self, name, settle=0.25):
        self.xdo("windowfocus", "--sync", self.window)
        self.xdo("key", name)
        time.sleep(settle)

    def capture(self, path):
        subprocess.run([tool("import"), "-window", self.window, path], env=self.env, check=True, timeout=60)
        return Picture(path)

    def settled(self, path, bound=30):
        """The window once it has stopped changing (a page loading, a spinner turning), as a
        person waits for it; a blinking caret counts as still."""
        before = self.capture(path)
        deadline = time.time() + bound
        while time.time() < deadline:
            time.sleep(0.3)
            after = self.capture(path)
            box = changed_box(before, after)
            if not box or (box[2] - box[0] + 1) * (box[3] - box[1] + 1) <= 60:
                return after
            before = after
        return before

    def close(self):
        # Every process of the run ends before the next starts: a window still closing would be
        # taken for the next program's. The sandbox stops the program in order, then its
        # stand-ins.
        try:
            os.killpg(self.proc.pid, 15)
            self.proc.wait(20)
            deadline = time.time() + 20
            while time.time() < deadline:
                os.killpg(self.proc.pid, 0)
                time.sleep(0.1)
            os.killpg(self.proc.pid, 9)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, 9)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)
        self.log.close()


def dejavu_only(folder):
    conf = os.path.join(folder, "fonts.conf")
    with open(conf, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                '  <dir>/usr/share/fonts/truetype/dejavu</dir>\n'
                f'  <cachedir>{folder}/cache</cachedir>\n</fontconfig>\n')
    return conf


def main():
    if len(sys.argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        return 2
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sandbox = [os.path.abspath(a) for a in sys.argv[3:5]]
    os.makedirs(out, exist_ok=True)
    global LOGS
    LOGS = os.path.join(out, "logs")
    os.makedirs(LOGS, exist_ok=True)
    for name in ("xdotool", "import", "convert", "Xvfb"):
        tool(name)
    display = Display()
    failures = []

    def judge(name, picture, text=True, edges=True, skip=(), dialog=False):
        problems = check_background(picture)
        if text:
            # Behind a dialog's barrier the window is dimmed on purpose: only the card is read.
            box = card_box(picture) if dialog else None
            problems += check_contrast(picture, box)[:5]
        if edges:
            problems += check_edges(picture, skip=skip)
        for problem in problems:
            failures.append(f"{name}: {problem}")
        print(f"walk: {name}: {'ok' if not problems else str(len(problems)) + ' problem(s)'}")

    def visit(scenario, args=()):
        return Program(binary, display.name, scenario, args)

    hero = ((150, 420),)  # the horizon's glow reaches both edges
    try:
        # Every tab, then the settings page, as a person clicks through them.
        p = visit("protected")
        try:
            judge("home", p.capture(f"{out}/home.png"), text=False, skip=hero)
            for tab in ("split", "subs", "help"):
                p.click(*DOCK[tab])
                judge(tab, p.capture(f"{out}/{tab}.png"))
            p.click(*SETTINGS_BUTTON)
            judge("settings", p.capture(f"{out}/settings.png"))
            # The rest of the page, scrolled to with the wheel.
            p.scroll(15)
            judge("settings-end", p.settled(f"{out}/settings-end.png"))
        finally:
            p.close()
        # Pages reached by their scenario or a link given at start.
        for name, scenario, args in (("country", "country", ()), ("diag", "diag", ()),
                                     ("guide", "protected", ("torrelin://open?to=guide",))):
            p = visit(scenario, args)
            try:
                if name == "diag":
                    time.sleep(1.6)  # the check runs 1.4 s
                judge(name, p.capture(f"{out}/{name}.png"))
                if name == "guide":
                    p.scroll(30)
                    judge("guide-end", p.settled(f"{out}/guide-end.png"))
            finally:
                p.close()
        # Sign-in and its trial dialog; Tab stays inside the dialog.
        p = visit("onboard")
        try:
            judge("sign-in", p.capture(f"{out}/sign-in.png"), text=False, skip=hero)
            p.click(WIDTH // 2, HEIGHT - TRIAL_BUTTON_FROM_BOTTOM)
            trial = p.capture(f"{out}/trial.png")
            judge("trial", trial, skip=hero, dialog=True)
            walk_focus(p, "trial", trial, out, failures)
        finally:
            p.close()
        # The update offer's details, and the blocking update with the keyboard walking it.
        p = visit("update")
        try:
            judge("update", p.capture(f"{out}/update.png"), text=False, skip=hero)
            p.click(*BANNER)
            details = p.capture(f"{out}/update-details.png")
            judge("update-details", details, skip=hero, dialog=True)
            walk_focus(p, "update-details", details, out, failures)
        finally:
            p.close()
        p = visit("mandatory")
        try:
            blocked = p.capture(f"{out}/mandatory.png")
            judge("mandatory", blocked, skip=hero, dialog=True)
            walk_focus(p, "mandatory", blocked, out, failures)
        finally:
            p.close()
        # With an account: the renewal page from the subscription tab, the support chat from the
        # help tab.
        if sandbox:
            walk_account(display, sandbox, out, judge, failures)
        # Only DejaVu visible: the window must look the same, drawn in the embedded fonts.
        fonts = tempfile.mkdtemp(prefix="walk-fonts-")
        try:
            p = Program(binary, display.name, "settings", fonts=dejavu_only(fonts))
            try:
                bare = p.capture(f"{out}/settings-dejavu-only.png")
            finally:
                p.close()
            p = visit("settings")
            try:
                usual = p.capture(f"{out}/settings-all-fonts.png")
            finally:
                p.close()
            box = changed_box(bare, usual)
            if box:
                failures.append(f"fonts: with only DejaVu the window differs within {box}: the embedded fonts "
                                f"are not the ones drawn")
            print(f"walk: embedded fonts: {'ok' if not box else 'differs'}")
        finally:
            shutil.rmtree(fonts, ignore_errors=True)
    finally:
        display.close()
    for failure in failures:
        print("walk: FAIL " + failure, file=sys.stderr)
    print(f"walk: captures in {out}")
    return 1 if failures else 0


def walk_account(display, sandbox, out, judge, failures):
    tool_path, program = sandbox
    folder = tempfile.mkdtemp(prefix="walk-sandbox-")
    try:
        p = sandboxed(program, display, tool_path, folder)
        try:
            p.click(*DOCK["subs"])
            subs = p.settled(f"{out}/subs-account.png")
            judge("subs-account", subs)
            p.click(*RENEW_BUTTON)
            renewal = p.settled(f"{out}/renewal.png")
            opened("renewal", subs, renewal, failures)
            judge("renewal", renewal)
            p.key("Escape")
            p.click(*DOCK["help"])
            help_tab = p.settled(f"{out}/help-account.png")
            p.click(*SUPPORT_TILE)
            support = p.settled(f"{out}/support.png")
            opened("support", help_tab, support, failures)
            judge("support", support)
            # A question typed and sent shows in the chat.
            p.click(*SUPPORT_FIELD, settle=0.3)
            p.xdo("type", "--delay", "20", "VPN ne podklyuchaetsya")
            p.click(*SUPPORT_SEND)
            sent = p.settled(f"{out}/support-sent.png")
            if not changed_box(support, sent, level=60):
                failures.append("support: the question sent does not show")
            judge("support-sent", sent)
        finally:
            p.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def sandboxed(program, display, tool_path, folder, bound=300):
    """The sandbox program, once the sandbox's fixed loopback ports are free: another checkout's
    tests on this machine may hold them for a while."""
    deadline = time.time() + bound
    said = False
    while True:
        try:
            return Program(program, display.name, "sandbox", sandbox=(tool_path, folder))
        except RuntimeError:
            with open(max((os.path.join(LOGS, f) for f in os.listdir(LOGS) if f.startswith("sandbox-")),
                          key=os.path.getmtime)) as log:
                taken = "is taken" in log.read()
            if not taken or time.time() > deadline:
                raise
            if not said:
                print("walk: the sandbox's ports are taken; waiting for them", flush=True)
                said = True
            time.sleep(2)


def opened(name, before, after, failures):
    """The click opened a page: the title bar changed (its back button and title)."""
    box = changed_box(before, after)
    if not box or box[1] > 46:
        failures.append(f"{name}: the page did not open")


def walk_focus(p, name, opened, out, failures):
    """Tab through the open dialog: each step's change (the moving focus ring) stays on its card."""
    card = card_box(opened)
    if not card:
        failures.append(f"{name}: no dialog card found")
        return
    before = opened
    seen = False
    for step in range(8):
        p.key("Tab")
        after = p.capture(f"{out}/{name}-tab{step + 1}.png")
        box = changed_box(before, after)
        if box and not (box[0] >= card[0] - 6 and box[1] >= card[1] - 6 and box[2] <= card[2] + 6
                        and box[3] <= card[3] + 6):
            failures.append(f"{name}: Tab {step + 1} changed {box}, outside the dialog card {card}")
            return
        seen = seen or box is not None
        before = after
    if not seen:
        failures.append(f"{name}: Tab shows no focus anywhere")
        return
    print(f"walk: {name}: focus stays in the dialog")


if __name__ == "__main__":
    sys.exit(main())
