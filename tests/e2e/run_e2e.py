#!/usr/bin/env python3
"""Whole recoveries through the real program under Xvfb, driven by xdotool clicks and keys.

usage: run_e2e.py BUILD_DIR [RUN ...]   (runs: fat32_deleted ntfs_deleted ntfs_formatted
                                          fat32_formatted raw_carving disk_image previews
                                          image_rows failing_disk_image failing_disk_scan)

Each run starts the program in a fresh home, goes the user's road (mode, source, file types,
Scan, the scan and search dialogs, the result page, every category checked, Recover into a
folder, the recover dialog to its end, close), then checks the recovered files' SHA-256
against the originals and that the source was not changed. Screenshots of every step go to
BUILD_DIR/e2e/<run>/NN-step.png; on a failure the screen and the program's stderr are kept.
The last lines sum up: how many runs passed, the failed ones and the skipped ones by name (a
skipped one with the reason: no root for a loop device, no /dev/fuse for the failing disk's
file system, no room on the screen for its rows).

The program runs with a /run of its own (a mount namespace, PRIVATE_RUN), so its single-instance
locks meet neither the program open elsewhere on the machine nor another run. The driver never
waits a fixed time: after a click or a key it waits for what that does on the screen (a window,
a page's badge, a row selected, a check mark, a button shown) or to the files.
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCREEN = (1024, 768)
RAW_SIZE = 8 << 30

# Window sizes of the skin's layouts (skin/xml/*.ui, root frame geometry): the program's
# dialogs carry no title, so they are told apart by size.
MAIN_TITLE = "^Corvanta File Recovery"
SIZE_RECOVER = (500, 220)    # RecoverProcessWnd.ui
SIZE_IMAGE = (450, 250)      # CreateImageProcessWnd.ui

# Control centres inside the 1000x650 main window (skin.ui, ControlPanel.ui, ScanDisk.ui,
# RecoverFile.ui at their fixed size; the tool bar's buttons sit right-aligned).
AT_DEEP_RECOVERY = (330, 350)        # BtnDeepRecovery
AT_CREATE_IMAGE_MODE = (640, 350)    # BtnCreateImageMode
AT_SOURCE_FIRST_ROW = (200, 209)     # DiskList, first row
SOURCE_DISK_ICON_X = (32, 44)        # a disk row's icon (a partition row's stands further right)
SOURCE_ROW_H = 30                    # DiskList's fixed row height
SOURCE_ROWS_SHOWN = 13               # DiskList's height holds 13 rows; more scroll
SOURCE_EMPTY_X = 300                 # inside the name column, right of every short name
AT_LOAD_IMAGE = (670, 622)           # BtnLoadImage
AT_CHOOSE_TYPES = (809, 622)         # BtnAdvanceScan
AT_SCAN = (938, 622)                 # BtnScan (also on the file-type page)
AT_RECOVER = (932, 622)              # BtnRecover
AT_CREATE_IMAGE = (938, 622)         # BtnCreateImage (in place of BtnScan)
AT_TREE_FIRST_ROW = (120, 179)       # TypeTree, first category's text
TREE_CHECK_X, TREE_ROW_H = 42, 16    # TypeTree's check boxes, row height
TREE_CATEGORIES = 6
AT_PAGE_BADGE = (30, 127)            # the step's round badge left of its title (skin.qrc images)
AT_START_ICON = (236, 352)           # the start page: BtnDeepRecovery's round icon
AT_SOURCE_FACTS = (710, 190, 270, 380)  # the source page's facts of the chosen row: x, y, w, h
AT_RECOVER_FINISH_FILL = (404, 183)  # RecoverProcessWnd: inside FinishBtn, left of its text

AT_FILE_FIRST_CHECK = (230, 203)     # FileList, first row's check box
AT_FILE_FIRST_NAME = (294, 203)      # FileList, first row's name
AT_CLOSE = (973, 21)                 # closebtn
AT_RECOVER_FINISH = (438, 183)       # RecoverProcessWnd: FinishBtn
AT_RECOVER_OPEN = (326, 183)         # RecoverProcessWnd: OpenBtn
AT_FILE_FIRST_ROW = (338, 203)       # FileList, first row
PREVIEW_BOX = (826, 176, 156, 300)   # PreviewEdit's inside: x, y, width, height
QUESTION_WIDTH = 400                 # MessageBox_Question at the launcher's 400 pixels
AT_QUESTION_OK = (240, 129)          # its okbtn
AT_WARNING_OK = (357, 145)           # MessageBox_Warning's okbtn at the 420 x 170 of a scan refused


# The program's own /run: a fresh tmpfs with the machine's folders, sockets and links of /run
# bound into it (udev, D-Bus, the mount table and the users' folders stay as they are), but an
# empty lock folder and none of the plain files at the top (pid files, utmp, root's instance
# lock), so no lock of the program open elsewhere is seen. Run as `sh -c PRIVATE_RUN sh VIEW
# PROGRAM...` inside `unshare --mount`; VIEW is an empty folder of the run's scratch.
PRIVATE_RUN = r"""
set -e
view=$1
shift
mount -t tmpfs -o mode=0755 corv-e2e-run "$view"
for entry in /run/* /run/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry##*/}
  if [ "$name" = lock ]; then mkdir -m 1777 "$view/lock"
  elif [ -L "$entry" ]; then cp -P "$entry" "$view/$name"
  elif [ -d "$entry" ]; then mkdir "$view/$name"; mount --rbind "$entry" "$view/$name"
  elif [ -S "$entry" ]; then : > "$view/$name"; mount --bind "$entry" "$view/$name"
  fi
done
mount --rbind "$view" /run
exec "$@"
"""


def private_run(view):
    """The command prefix that starts a program with its own /run. Root makes a mount namespace;
    another user makes it inside a user namespace where it is root, and runs the program in a
    nested one where it is itself again."""
    os.makedirs(view)
    prefix = ["unshare", "--mount", "--propagation", "private"]
    program = []
    if os.geteuid() != 0:
        prefix[1:1] = ["--user", "--map-root-user"]
        program = ["unshare", "--user", f"--map-user={os.geteuid()}", f"--map-group={os.getegid()}"]
    return prefix + ["sh", "-c", PRIVATE_RUN, "sh", view] + program


class Failure(Exception):
    pass


class Skip(Exception):
    """The machine cannot hold the run (not the program's fault): named at the end."""


def is_selected_row(rgb):
    """A selected list row is light blue; a hovered one is nearly white."""
    r, g, b = rgb
    return r < 215 and b > r + 40


def is_results_badge(rgb):
    """The result page's badge is green; the source page's is blue, the file types' orange."""
    r, g, b = rgb
    return g > r + 30 and g > b + 30


def is_primary_blue(rgb):
    """The fill of a primary button (Finish, OK, Scan) and of the source page's badge."""
    r, g, b = rgb
    return b > 180 and b > r + 100


def is_box_edge(rgb):
    """The grey edge of a check box in the type tree, checked or not."""
    r, g, b = rgb
    return max(rgb) - min(rgb) < 20 and 150 < r < 230


def is_warning_red(rgb):
    r, g, b = rgb
    return r > 140 and r > g + 60 and r > b + 60


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Session:
    """One Xvfb display and one program process in a home of its own."""

    def __init__(self, build, shots, tmp):
        self.build, self.shots, self.tmp = build, shots, tmp
        self.step = 0
        self.display = None
        self.xvfb = self.prog = None
        os.makedirs(shots, exist_ok=True)

    # ---------------------------------------------------------------- processes
    def start(self):
        # Xvfb picks a free display itself and tells its number through a pipe.
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                      f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                                     pass_fds=(wfd,), stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.tmp, "xvfb.log"), "w"))
        os.close(wfd)
        with os.fdopen(rfd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        for k in ("WAYLAND_DISPLAY", "XAUTHORITY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                  "SUDO_UID", "PKEXEC_UID"):
            self.env.pop(k, None)
        # No file manager and no browser for xdg-open: "Open Folder" has to say where the files
        # are, as on a machine without a desktop.
        self.env["BROWSER"] = "/bin/false"
        self.env["XDG_DATA_DIRS"] = os.path.join(self.tmp, "no-applications")
        os.makedirs(self.env["XDG_DATA_DIRS"], exist_ok=True)
        # A home of the run's own in the system's temporary folder (root's, closed to others,
        # in a sticky folder): as root the program keeps its data there, wherever the build
        # tree lies, and never falls back to root's real home.
        self.home = home = tempfile.mkdtemp(prefix="corv-e2e-home-")
        for k, sub in (("HOME", ""), ("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"),
                       ("XDG_CONFIG_HOME", "config")):
            d = os.path.join(home, sub)
            os.makedirs(d, mode=0o700, exist_ok=True)
            self.env[k] = d
        self.stderr_path = os.path.join(self.tmp, "program.stderr")
        program = os.path.join(self.build, "bin", "corv-file-recovery")
        self.prog = subprocess.Popen(private_run(os.path.join(self.tmp, "run")) + [program],
                                     env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(self.stderr_path, "w"), start_new_session=True)
        self.main = self.wait("the main window", lambda: self.find_window(MAIN_TITLE), 60)
        # The start page is drawn once the window has read the machine's sources.
        self.wait("the start page", lambda: page_badge(self) == "start", 60)

    def stop(self):
        if self.prog and self.prog.poll() is None:
            os.killpg(self.prog.pid, signal.SIGTERM)
            try:
                self.prog.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.prog.pid, signal.SIGKILL)
                self.prog.wait()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        if getattr(self, "home", None):
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    # ---------------------------------------------------------------- X
    def x(self, *argv, check=True):
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            if check:
                raise Failure(f"{' '.join(argv)} failed: {r.stderr.strip()}")
            return None
        return r.stdout

    def find_window(self, title):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", title, check=False)
        return out.split()[0] if out and out.split() else None

    def geometry(self, window):
        out = self.x("xdotool", "getwindowgeometry", "--shell", window, check=False)
        if not out:
            return None
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def dialog(self, size):
        """The visible window of the program's class with this size."""
        out = self.x("xdotool", "search", "--onlyvisible", "--class", "corv-file-recovery", check=False) or ""
        for w in out.split():
            g = self.geometry(w)
            if g and (g[2], g[3]) == size:
                return w
        return None

    def program_windows(self):
        """The program's visible windows besides the main window, with their sizes."""
        out = self.x("xdotool", "search", "--onlyvisible", "--class", "corv-file-recovery", check=False) or ""
        found = []
        for w in out.split():
            g = self.geometry(w) if w != self.main else None
            if g:
                found.append((w, g[2], g[3]))
        return found

    def message_boxes(self):
        """Message boxes are the only windows lower than 200 pixels (MessageBox_*.ui); every
        progress dialog is taller."""
        return [w for w, _, h in self.program_windows() if h < 200]

    def progress_dialogs(self):
        return [w for w, _, h in self.program_windows() if h >= 200]

    # Input reaches the program in the order it is sent; what it does there is waited for by
    # the caller, on the screen.
    def click(self, window, at):
        g = self.geometry(window)
        if g is None:
            raise Failure(f"window {window} is gone")
        self.x("xdotool", "mousemove", str(g[0] + at[0]), str(g[1] + at[1]), "click", "1")

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "40", *keys)

    def pixels(self, window):
        g = self.geometry(window)
        return self.region(*g) if g else None

    def type_path(self, window, path, shot=None):
        before = self.pixels(window) if shot else None
        self.x("xdotool", "type", "--delay", "8", path)
        if shot:
            self.wait("the typed path on the screen", lambda: self.pixels(window) != before, 20)
            self.shot(shot)
        self.key("Return")

    def shot(self, name, whole_screen=False):
        """A PNG of the main window with whatever lies on it (the whole screen on a failure)."""
        self.step += 1
        path = os.path.join(self.shots, f"{self.step:02d}-{name}.png")
        g = None if whole_screen or not getattr(self, "main", None) else self.geometry(self.main)
        crop = ["-crop", f"{g[2]}x{g[3]}+{g[0]}+{g[1]}", "+repage"] if g else []
        self.x("import", "-window", "root", *crop, path)
        return path

    def poll(self, probe, timeout):
        """probe's first true value, looked at every 0.1 s for up to timeout seconds; None when
        it never came or the program ended."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = probe()
            if value:
                return value
            if self.prog and self.prog.poll() is not None:
                break
            time.sleep(0.1)
        return None

    def wait(self, what, probe, timeout):
        value = self.poll(probe, timeout)
        if value:
            return value
        raise Failure(f"timed out after {timeout} s waiting for {what}"
                      + (f" (the program ended with {self.prog.returncode})" if self.prog and
                         self.prog.poll() is not None else ""))

    def focused(self):
        out = self.x("xdotool", "getwindowfocus", check=False)
        return out.strip() if out else None

    def wait_file_dialog(self, title):
        """The dialog, once it has the keyboard (keys typed before would go elsewhere)."""
        w = self.wait(f"the file dialog '{title}'", lambda: self.find_window(title), 30)
        self.wait(f"the file dialog '{title}' to take the keyboard", lambda: self.focused() == w, 30)
        return w

    def wait_drawn(self, box):
        """A message box, once drawn: its dark title bar over a light body (until then the
        screen shows what lay there)."""
        def drawn():
            g = self.geometry(box)
            if g is None:
                return False
            title = self.region(g[0] + 4, g[1] + 4, 1, 1)[0][0]
            body = self.region(g[0] + 4, g[1] + g[3] // 2, 1, 1)[0][0]
            return sum(title) < 300 and title[2] > title[0] and sum(body) > 600
        self.wait("the box to be drawn", drawn, 30)

    def region(self, x, y, w, h):
        """The screen's pixels in a rectangle, as rows of (r, g, b)."""
        r = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"],
                           env=self.env, capture_output=True, timeout=20, check=True)
        data = r.stdout
        return [[tuple(data[(row * w + col) * 3:(row * w + col) * 3 + 3]) for col in range(w)] for row in range(h)]


# ---------------------------------------------------------------------- the road
def load_image(s, image, name="image"):
    """Load Image: the desktop's open dialog, the path typed; the image just loaded becomes the
    chosen source by itself."""
    s.click(s.main, AT_LOAD_IMAGE)
    dialog = s.wait_file_dialog("^Open$")
    s.shot(f"{name}-open-dialog")
    s.type_path(dialog, image, shot=f"{name}-path-typed")
    s.wait("the open dialog to close", lambda: s.find_window("^Open$") is None, 30)


def add_image_source(s, image):
    load_image(s, image)
    # An image without a partition table is the last row, and it is selected without a click.
    def chosen():
        count, selected = source_rows(s)
        return count > 0 and selected == count - 1
    s.wait("the loaded image to be the chosen source", chosen, 30)
    s.shot("image-chosen")
    # A click on it gives the list the keyboard focus, where the keyboard road starts.
    click_source_row(s, source_rows(s)[0] - 1)


def source_rows(s):
    """The source list's rows on the screen: (count, index of the selected one or None)."""
    g = s.geometry(s.main)
    top = g[1] + AT_SOURCE_FIRST_ROW[1]
    strip = s.region(g[0] + 40, top, SOURCE_EMPTY_X - 40 + 1, SOURCE_ROWS_SHOWN * SOURCE_ROW_H)
    count, selected = 0, None
    while count < SOURCE_ROWS_SHOWN:
        line = strip[count * SOURCE_ROW_H]
        if not any(sum(px) < 600 for px in line[:120]):
            break
        if is_selected_row(line[-1]):
            selected = count
        count += 1
    return count, selected


def select_source_row(s, key, last):
    """A click into the list, then Home (the first row) or End (the last, an added image),
    until the screen shows that row selected."""
    def chosen():
        count, selected = source_rows(s)
        return count > 0 and selected == (count - 1 if last else 0)
    for _ in range(3):
        s.click(s.main, AT_SOURCE_FIRST_ROW)
        s.key(key)
        if s.poll(chosen, 10):
            return
    count, selected = source_rows(s)
    raise Failure(f"the source list's {'last' if last else 'first'} row could not be chosen "
                  f"({count} rows, row {selected} selected)")


def scan(s, on_scan_dialog=None):
    """From the source page (or, with the file types already open, from there): Scan, the
    scan and search dialogs, the result page. `on_scan_dialog(s, window)` runs once the scan
    dialog is on the screen."""
    if page_badge(s) != "types":
        s.click(s.main, AT_CHOOSE_TYPES)
        s.wait("the file types", lambda: page_badge(s) == "types", 30)
    s.shot("file-types")
    s.click(s.main, AT_SCAN)
    # Scan dialog, then the search dialog: each shown at least once on the screenshots when
    # it stays long enough; the road goes on when neither is open and the result page, which
    # opens once the search has ended, is there.
    seen = set()
    end = time.monotonic() + 240
    while time.monotonic() < end:
        dialogs = s.progress_dialogs()
        w = dialogs[0] if dialogs else None
        if not w and s.message_boxes():
            raise Failure("a message box came up instead of the scan (see the failure screenshot)")
        if w:
            if w not in seen:
                seen.add(w)
                s.shot("scan-dialog" if len(seen) == 1 else "search-dialog")
                if len(seen) == 1 and on_scan_dialog:
                    on_scan_dialog(s, w)
        elif on_results_page(s):
            break
        if s.prog.poll() is not None:
            raise Failure(f"the program ended during the scan with {s.prog.returncode}")
        time.sleep(0.05)
    else:
        raise Failure("the scan or search dialog did not end in 240 s")
    s.shot("results")


def on_results_page(s):
    return page_badge(s) == "results"


def page_badge(s):
    """Which step the main window shows, by the colour of its badge."""
    g = s.geometry(s.main)
    if g is None:
        return None
    r, gr, b = s.region(g[0] + AT_PAGE_BADGE[0], g[1] + AT_PAGE_BADGE[1], 1, 1)[0][0]
    if is_results_badge((r, gr, b)):
        return "results"
    if r > 180 and gr < 170 and b < 90:
        return "types"
    if is_primary_blue((r, gr, b)):
        return "source"
    if min(r, gr, b) > 245 and is_primary_blue(s.region(g[0] + AT_START_ICON[0], g[1] + AT_START_ICON[1], 1, 1)[0][0]):
        return "start"
    return "other"


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def esc_asks_and_no_goes_on(s, dialog):
    """Esc in the scan dialog asks the stop question, beside the dialog; Esc in the question
    (No) lets the scan go on."""
    s.key("Escape")
    box = s.wait("the stop question after Esc", lambda: next(iter(s.message_boxes()), None), 30)
    s.wait_drawn(box)
    at, under = s.geometry(box), s.geometry(dialog)
    s.shot("stop-question-by-esc", whole_screen=True)
    if at is None or under is None:
        raise Failure("the scan dialog or its stop question went away under the question")
    if overlap(at, under):
        raise Failure(f"the stop question {at} covers the scan dialog {under}")
    s.key("Escape")
    s.wait("the stop question to close on Esc", lambda: not s.message_boxes(), 30)
    if s.geometry(dialog) is None and not s.progress_dialogs():
        raise Failure("the scan ended although the stop question was answered No")


def first_file_row_check(s):
    """The pixels of the file list's first row's check box."""
    g = s.geometry(s.main)
    return s.region(g[0] + AT_FILE_FIRST_CHECK[0] - 6, g[1] + AT_FILE_FIRST_CHECK[1] - 6, 13, 13)


def space_marks_the_row(s):
    """A click on the first file's name selects it; Space checks it (its box changes)."""
    before = first_file_row_check(s)
    s.click(s.main, AT_FILE_FIRST_NAME)
    s.key("space")
    if not s.poll(lambda: first_file_row_check(s) != before, 30):
        raise Failure("Space did not change the selected row's check box")
    s.shot("space-checked")
    return before


def close_asks_first(s):
    """The close button with checked files never recovered asks; Esc (No) keeps the window."""
    s.click(s.main, AT_CLOSE)
    box = s.wait("the question before closing", lambda: next(iter(s.message_boxes()), None), 30)
    s.wait_drawn(box)
    s.shot("close-question")
    s.key("Escape")
    s.wait("the close question to go", lambda: not s.message_boxes(), 30)
    if s.prog.poll() is not None or s.find_window(MAIN_TITLE) is None:
        raise Failure("the window closed although the question was answered No")


def tree_rows(s):
    """How many rows the result tree shows: a row is there when its text has dark or
    highlighted pixels on the white tree."""
    g = s.geometry(s.main)
    band = s.region(g[0] + 70, g[1] + AT_TREE_FIRST_ROW[1], 60, TREE_CATEGORIES * TREE_ROW_H)
    rows = 0
    while rows < TREE_CATEGORIES and any(sum(px) < 600 for px in band[rows * TREE_ROW_H]):
        rows += 1
    return rows


def tree_category_rows(s):
    """For each row of the result tree, whether it is a category (its check box at the tree's
    left edge, not one step in), and whether that box is checked; None while any row is a type
    under an open category."""
    g = s.geometry(s.main)
    rows = tree_rows(s)
    band = s.region(g[0] + TREE_CHECK_X - 7, g[1] + AT_TREE_FIRST_ROW[1], 27, max(rows, 1) * TREE_ROW_H)
    checked = []
    for i in range(rows):
        line = band[i * TREE_ROW_H]
        if not is_box_edge(line[0]) or is_box_edge(line[20]):
            return None
        inside = line[2:12]  # a check mark: dark on white; partly checked: a grey square
        checked.append(any(sum(px) < 400 for px in inside) and any(sum(px) > 740 for px in inside))
    return checked


def check_all_categories(s):
    # Every category collapsed (Left) so that each row is a category, then each row's box.
    s.click(s.main, AT_TREE_FIRST_ROW)
    for _ in range(TREE_CATEGORIES):
        s.key("Left", "Down")
    categories = s.wait("the result tree's categories, every one collapsed", lambda: tree_category_rows(s), 30)
    for i in range(len(categories)):
        s.click(s.main, (TREE_CHECK_X, AT_TREE_FIRST_ROW[1] + i * TREE_ROW_H))
        s.wait(f"category {i}'s check mark", lambda: (tree_category_rows(s) or [False] * (i + 1))[i], 30)
    s.shot("all-checked")
    return len(categories)


def recover(s, target):
    s.click(s.main, AT_RECOVER)
    dialog = s.wait_file_dialog("^Select location for recovery$")
    s.shot("recover-folder-dialog")
    s.type_path(dialog, target, shot="recover-folder-typed")
    box = s.wait("the recover dialog", lambda: s.dialog(SIZE_RECOVER), 30)
    s.shot("recover-dialog")
    # The dialog's end: Finish takes Cancel's place.
    def finished():
        g = s.geometry(box)
        return g and is_primary_blue(s.region(g[0] + AT_RECOVER_FINISH_FILL[0],
                                              g[1] + AT_RECOVER_FINISH_FILL[1], 1, 1)[0][0])
    s.wait("the recover dialog to end", finished, 120)
    s.shot("recover-done")
    # Without a file manager, "Open Folder" says where the files are.
    s.click(box, AT_RECOVER_OPEN)
    told = s.wait("the box that says where the files are", lambda: next(iter(s.message_boxes()), None), 30)
    s.wait_drawn(told)
    s.shot("open-folder-without-file-manager")
    s.key("Return")
    s.wait("that box to close", lambda: told not in s.message_boxes(), 30)
    s.click(box, AT_RECOVER_FINISH)
    s.wait("the recover dialog to close", lambda: s.dialog(SIZE_RECOVER) is None, 30)


def close(s):
    s.click(s.main, AT_CLOSE)
    try:
        s.prog.wait(60)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after its close button")


# ---------------------------------------------------------------------- images
def truth(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            p, kind, size, digest, state, _ = line.rstrip("\n").split("\t")
            if kind == "file":
                rows[p] = (digest, state)
    return rows


def recovered_digests(target):
    out = {}
    for d, _, files in os.walk(target):
        for name in files:
            out.setdefault(sha256(os.path.join(d, name)), []).append(os.path.join(d, name))
    return out


def make_raw(folder):
    """JPEG, PNG and PDF files made by their encoders, laid end to end with gaps of zeros."""
    files = []
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True)
    run("convert", "-size", "320x240", "plasma:fractal", "-quality", "85", os.path.join(folder, "a.jpg"))
    run("convert", "-size", "200x150", "gradient:red-blue", os.path.join(folder, "b.png"))
    run("convert", "-size", "640x480", "plasma:", "-quality", "90", os.path.join(folder, "c.jpg"))
    run("convert", "-size", "128x128", "xc:white", "-fill", "black", "-draw", "circle 64,64 64,10",
        os.path.join(folder, "d.png"))
    ps = os.path.join(folder, "e.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Recovered page) show showpage\n")
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", os.path.join(folder, "e.pdf"), ps)
    image = os.path.join(folder, "raw.img")
    with open(image, "wb") as out:
        out.write(b"\0" * 65536)
        for name in ("a.jpg", "b.png", "c.jpg", "d.png", "e.pdf"):
            data = open(os.path.join(folder, name), "rb").read()
            out.write(data)
            files.append(("/" + name, hashlib.sha256(data).hexdigest()))
            # Gap: up to the next 4 KiB boundary and 12 KiB more.
            out.write(b"\0" * ((-out.tell()) % 4096 + 12288))
        # A sparse tail: the scan then runs long enough for its dialog and its stop question
        # to be seen while it goes on.
        out.truncate(RAW_SIZE)
    return image, {p: (d, "deleted") for p, d in files}


# ---------------------------------------------------------------------- runs
def expect_files(originals, target, expected):
    got = recovered_digests(target)
    found = {p for p, (digest, _) in originals.items() if digest in got}
    if found != expected:
        raise Failure("recovered originals differ:\n  missing: " + ", ".join(sorted(expected - found)) +
                      "\n  unexpected: " + ", ".join(sorted(found - expected)))
    return len(found), sum(len(v) for v in got.values())


def deleted_of(originals):
    return {p for p, (_, state) in originals.items() if state == "deleted"}


def road(s, image, target):
    s.shot("start")
    s.click(s.main, AT_DEEP_RECOVERY)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    s.shot("source-list")
    add_image_source(s, image)
    scan(s)
    check_all_categories(s)
    recover(s, target)
    close(s)


def keyboard_road(s, image, target):
    """The road by keys where a person may use them: Enter on the focused button opens the file
    types, Esc in the scan dialog asks (No goes on), Space checks a row, closing with a checked
    file asks first; then every category, the recovery, and a close that asks nothing."""
    s.shot("start")
    s.click(s.main, AT_DEEP_RECOVERY)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    s.shot("source-list")
    add_image_source(s, image)
    # From the source list: Tab past BtnPrev and BtnLoadImage to BtnAdvanceScan, then Enter.
    s.key("Tab", "Tab", "Tab")
    s.shot("types-button-focused")
    s.key("Return")
    s.wait("the file types after Enter on the focused button", lambda: page_badge(s) == "types", 30)
    scan(s, on_scan_dialog=esc_asks_and_no_goes_on)
    unchecked = space_marks_the_row(s)
    close_asks_first(s)
    s.key("space")
    if not s.poll(lambda: first_file_row_check(s) == unchecked, 30):
        raise Failure("a second Space did not take the row's check away")
    check_all_categories(s)
    recover(s, target)
    close(s)


def preview_box_ink(s):
    """How many pixels of the preview box are not white: 0 when it shows nothing."""
    g = s.geometry(s.main)
    x, y, w, h = PREVIEW_BOX
    return sum(1 for row in s.region(g[0] + x, g[1] + y, w, h) for px in row if sum(px) < 690)


def tree_node(row):
    return (140, AT_TREE_FIRST_ROW[1] + row * TREE_ROW_H)


def previews_road(s, image, target):
    """The previews beside the list: a PPM picture, a PDF page that renders slowly; another
    type node's list takes the last preview away."""
    s.shot("start")
    s.click(s.main, AT_DEEP_RECOVERY)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    add_image_source(s, image)
    scan(s)
    # Photos: JPG (listed and previewed first), then PPM; Documents: PDF.
    for node, name in ((4, "pdf"), (2, "ppm")):
        s.click(s.main, tree_node(node))
        s.wait(f"the {name} list to leave the preview box empty", lambda: preview_box_ink(s) == 0, 30)
        s.shot(f"{name}-listed")
        s.click(s.main, AT_FILE_FIRST_ROW)
        s.wait(f"the {name} preview", lambda: preview_box_ink(s) > 500, 60)
        s.shot(f"{name}-preview")
    check_all_categories(s)
    recover(s, target)
    close(s)


def make_preview_image(folder):
    """A FAT32 image whose deleted files are a JPEG, a PPM and a PDF page that renders slowly."""
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True, cwd=folder)
    run("convert", "-size", "320x200", "gradient:#D64545-#2F6FD6", "photo.jpg")
    run("convert", "-size", "300x200", "plasma:fractal", "-seed", "3", "picture.ppm")
    run("python3", os.path.join(ROOT, "tests", "ui", "preview", "make_heavy_pdf.py"), "heavy.pdf")
    image = os.path.join(folder, "previews.img")
    run("truncate", "-s", "64M", image)
    run("mkfs.vfat", "-F", "32", image)
    names = ("photo.jpg", "picture.ppm", "heavy.pdf")
    run("mcopy", "-i", image, *names, "::/")
    run("mdel", "-i", image, *("::/" + n for n in names))
    return image, {"/" + n: (sha256(os.path.join(folder, n)), "deleted") for n in names}


def disk_image_road(s, disk, image_target, target):
    """Create Disk Image from the row of `disk` (a kernel name), scan the image it offers,
    recover."""
    s.shot("start")
    s.click(s.main, AT_CREATE_IMAGE_MODE)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    choose_disk(s, disk)
    s.shot("disk-chosen")
    s.click(s.main, AT_CREATE_IMAGE)
    dialog = s.wait_file_dialog("^Save As$")
    s.shot("image-file-dialog")
    s.type_path(dialog, image_target, shot="image-file-typed")
    seen = False
    def offer():
        nonlocal seen
        if not seen and s.dialog(SIZE_IMAGE):
            seen = True
            s.shot("image-dialog")
        return next((w for w, width, height in s.program_windows()
                     if height < 200 and width == QUESTION_WIDTH), None)
    box = s.wait("the offer to scan the finished image", offer, 120)
    s.wait_drawn(box)
    s.shot("image-ready")
    s.click(box, AT_QUESTION_OK)
    # The image becomes the source, and the file types open for it.
    s.wait("the file types for the image", lambda: page_badge(s) == "types", 30)
    scan(s)
    check_all_categories(s)
    recover(s, target)
    close(s)


def source_strip(s):
    """The source list's shown rows: a line of pixels through the middle of each."""
    g = s.geometry(s.main)
    strip = s.region(g[0], g[1] + AT_SOURCE_FIRST_ROW[1], SOURCE_EMPTY_X + 1,
                     (SOURCE_ROWS_SHOWN - 1) * SOURCE_ROW_H + 1)
    return [strip[i * SOURCE_ROW_H] for i in range(SOURCE_ROWS_SHOWN)]


def selected_is_disk_row(lines):
    """Whether the selected one of the shown rows is a disk's own row (its icon stands at the
    left; a partition's further right); None when no row is selected."""
    for line in lines:
        if is_selected_row(line[-1]):
            return any(sum(px) < 450 for px in line[SOURCE_DISK_ICON_X[0]:SOURCE_DISK_ICON_X[1] + 1])
    return None


def select_disk_row(s, number):
    """Selects the row of the list's disk `number` (from 0), wherever it stands: Home (the
    first disk's row), then Down row by row, the list scrolling along, until that many more
    disk rows have been passed."""
    select_source_row(s, "Home", last=False)
    passed = 0
    while passed < number:
        before = source_strip(s)
        s.key("Down")
        def moved():
            now = source_strip(s)
            return now if now != before and selected_is_disk_row(now) is not None else None
        now = s.poll(moved, 10)
        if now is None:
            raise Failure(f"the list ends after {passed + 1} disks; disk {number + 1} is not in it")
        if selected_is_disk_row(now):
            passed += 1


def choose_disk(s, disk):
    """Selects the row of `disk`: the program numbers the disks in the order of listed_disks.
    Loop devices of others may come and go meanwhile: when the list changed while the row was
    chosen, it is counted out again."""
    for _ in range(5):
        disks = listed_disks()
        if disk not in disks:
            raise Failure(f"{disk} is not among the machine's disks ({', '.join(disks)})")
        select_disk_row(s, disks.index(disk))
        if listed_disks() == disks:
            return
    raise Failure("the machine's disks kept changing while the disk's row was chosen")


def listed_disks():
    """The machine's disks in the order the program lists them: by kernel name, loop devices
    only with a backing file, other devices only with a device link."""
    disks = []
    for d in sorted(os.listdir("/sys/block")):
        if d.startswith(("ram", "zram")):
            continue
        if d.startswith("loop"):
            try:
                if open(f"/sys/block/{d}/loop/backing_file").read().strip():
                    disks.append(d)
            except OSError:
                pass
        elif os.path.exists(f"/sys/block/{d}/device"):
            disks.append(d)
    return disks


def loop_device_of(image):
    """A read-only loop device over image when this machine lets us make one, else the reason."""
    if os.geteuid() != 0:
        return None, "loop devices need root"
    r = subprocess.run(["losetup", "-f", "--show", "-r", image], capture_output=True, text=True)
    if r.returncode != 0:
        return None, f"losetup: {r.stderr.strip()}"
    return r.stdout.strip(), None


def disk_image_setup(fixtures):
    """The fixture FAT32 volume as a registered disk (a loop device, wherever it stands among
    the machine's disks), the image made from it scanned: the image equals the disk, the
    deleted files come back, the disk is unchanged."""
    def setup(tmp):
        backing = os.path.join(tmp, "disk.img")
        shutil.copy(os.path.join(fixtures, "fat32.img"), backing)
        originals = truth(os.path.join(fixtures, "fat32.img.truth.tsv"))
        before = sha256(backing)
        dev, why = loop_device_of(backing)
        if dev is None:
            return why
        created = os.path.join(tmp, "created.img")

        def check(target):
            if sha256(created) != before:
                raise Failure("the created image differs from the disk")
            matched, total = expect_files(originals, target, deleted_of(originals))
            if sha256(backing) != before:
                raise Failure("the disk was changed")
            return (f"image of {dev} equals the disk, {matched} originals back by SHA-256 among "
                    f"{total} recovered files, disk unchanged")
        return (lambda s, target: disk_image_road(s, os.path.basename(dev), created, target), check,
                lambda: subprocess.run(["losetup", "-d", dev]))
    return setup


# ---------------------------------------------------------------------- a failing disk
FAULTY_FS_READY_WAIT = 30


class FaultyMount:
    """The tests' own FUSE file system (corv-faulty-fs) serving `image` as <mount>/image, whose
    reads fail, wait or stop where its control file says."""

    def __init__(self, program, image, mount):
        os.makedirs(mount)
        self.mount = mount
        ready_read, ready_write = os.pipe()
        self.proc = subprocess.Popen([program, image, mount, str(ready_write)],
                                     pass_fds=(ready_write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(ready_write)
        import select
        ready, _, _ = select.select([ready_read], [], [], FAULTY_FS_READY_WAIT)
        self.started = bool(ready) and os.read(ready_read, 16).startswith(b"ready")
        os.close(ready_read)

    def path(self):
        return os.path.join(self.mount, "image")

    def command(self, line):
        with open(os.path.join(self.mount, "control"), "w") as f:
            f.write(line + "\n")

    def stats(self):
        with open(os.path.join(self.mount, "stats")) as f:
            return dict((k, int(v)) for k, v in (line.split() for line in f if line.strip()))

    def stop(self):
        subprocess.run(["fusermount3", "-u", self.mount], capture_output=True)
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def question_cancel(s, box):
    """The question box's Cancel, at its bottom right whatever the height of its text."""
    g = s.geometry(box)
    s.click(box, (g[2] - 63, g[3] - 24))



def failing_disk_image_road(s, disk, faulty, created):
    """Create Disk Image of a disk that stops answering a few MiB into the copy: the copy ends
    at once and offers the image as partial (declined here)."""
    s.shot("start")
    s.click(s.main, AT_CREATE_IMAGE_MODE)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    choose_disk(s, disk)
    s.click(s.main, AT_CREATE_IMAGE)
    dialog = s.wait_file_dialog("^Save As$")
    faulty.command("vanish-after 6")
    s.type_path(dialog, created)
    # The question is taller than the usual one (its text says more), narrower than the dialog.
    def question():
        return next((w for w, width, height in s.program_windows()
                     if width == QUESTION_WIDTH and height < SIZE_IMAGE[1]), None)
    box = s.wait("the offer of the partial image", question, 60)
    s.wait_drawn(box)
    s.shot("image-partial")
    question_cancel(s, box)
    s.wait("the question closed", lambda: question() is None, 30)
    close(s)


def failing_disk_scan_road(s, disk, faulty, failed_reads, target):
    """A deep scan of a disk that stops answering early in the scan: it ends with the result
    page (the files found before); once the disk answers again they are recovered."""
    s.shot("start")
    s.click(s.main, AT_DEEP_RECOVERY)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    choose_disk(s, disk)
    s.shot("disk-chosen")
    # Nothing is read until Scan: the disk stops answering once the scan has read some MiB.
    faulty.command("vanish-after 16")
    scan(s)
    failed_reads.append(faulty.stats().get("failed", 0))
    faulty.command("heal")
    check_all_categories(s)
    recover(s, target)
    close(s)


def failing_disk_setup(build, fixtures, scan_run):
    """The fixture FAT32 volume served by the faulty file system, a read-only loop device over
    it as the machine's disk; the disk goes away in the middle of an image copy (scan_run
    False) or a deep scan (True)."""
    def setup(tmp):
        program = os.path.join(build, "tests", "corv-faulty-fs")
        if not os.path.exists(program):
            return "corv-faulty-fs was not built (no fuse3)"
        if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
            return "no /dev/fuse or fusermount3"
        if os.geteuid() != 0:
            return "loop devices need root"
        backing = os.path.join(tmp, "disk.img")
        shutil.copy(os.path.join(fixtures, "fat32.img"), backing)
        originals = truth(os.path.join(fixtures, "fat32.img.truth.tsv"))
        before = sha256(backing)
        # Mounted beside the run's scratch folder, which is removed before the release.
        mounts = tempfile.mkdtemp(prefix="e2e-faulty-", dir=os.path.dirname(tmp))
        faulty = FaultyMount(program, backing, os.path.join(mounts, "mount"))

        def unmount():
            faulty.stop()
            shutil.rmtree(mounts, ignore_errors=True)
        if not faulty.started:
            unmount()
            return "the faulty file system did not start"
        dev, why = loop_device_of(faulty.path())
        if dev is None:
            unmount()
            return why

        def release():
            subprocess.run(["losetup", "-d", dev])
            unmount()

        created = os.path.join(tmp, "created.img")
        failed_reads = []

        def check_image(_target):
            size = os.path.getsize(created) if os.path.exists(created) else 0
            disk_size = os.path.getsize(backing)
            if not 0 < size < disk_size:
                raise Failure(f"the partial image holds {size} of the disk's {disk_size} bytes")
            with open(created, "rb") as a, open(backing, "rb") as b:
                if a.read() != b.read(size):
                    raise Failure("the partial image is not the disk's first bytes")
            # Sector by sector the 35 MiB left would be some 70,000 reads (the system tries a
            # failed buffered read again page by page, and the device list looks at the disk).
            failed = faulty.stats().get("failed", 0)
            if failed > 5000:
                raise Failure(f"{failed} failed reads after the disk went: it was read on")
            if sha256(backing) != before:
                raise Failure("the disk was changed")
            return (f"the copy of {dev} ended with {size} of {disk_size} bytes, {failed} failed "
                    f"reads after the disk went, disk unchanged")

        def check_scan(target):
            got = recovered_digests(target)
            back = {p for p, (digest, _) in originals.items() if digest in got}
            if not failed_reads or failed_reads[0] == 0:
                raise Failure("the disk did not go away during the scan")
            if failed_reads[0] > 2000:
                raise Failure(f"{failed_reads[0]} failed reads after the disk went: it was swept on")
            if not back:
                raise Failure("none of the files found before the disk went came back")
            if sha256(backing) != before:
                raise Failure("the disk was changed")
            return (f"the scan of {dev} ended after {failed_reads[0]} failed reads, {len(back)} "
                    f"originals back by SHA-256, disk unchanged")

        if scan_run:
            return (lambda s, target: failing_disk_scan_road(s, os.path.basename(dev), faulty,
                                                             failed_reads, target),
                    check_scan, release)
        return (lambda s, target: failing_disk_image_road(s, os.path.basename(dev), faulty, created),
                check_image, release)
    return setup


def image_setup(make_image, expected_of, drive=None):
    """An image file as the source: the expected originals come back, the image is unchanged."""
    drive = drive or road
    def setup(tmp):
        image, originals = make_image(tmp)
        before = sha256(image)

        def check(target):
            matched, total = expect_files(originals, target, expected_of(originals))
            if sha256(image) != before:
                raise Failure("the source image was changed")
            return f"{matched} originals back by SHA-256 among {total} recovered files, source unchanged"
        return (lambda s, target: (drive or road)(s, image, target), check, None)
    return setup


def click_source_row(s, index):
    s.click(s.main, (AT_SOURCE_FIRST_ROW[0], AT_SOURCE_FIRST_ROW[1] + index * SOURCE_ROW_H))
    if not s.poll(lambda: source_rows(s)[1] == index, 30):
        raise Failure(f"source row {index} could not be chosen")


def wait_source_rows(s, what, rows, selected):
    """Waits until the source list shows that many rows with that one selected."""
    if not s.poll(lambda: source_rows(s) == (rows, selected), 30):
        count, chosen = source_rows(s)
        raise Failure(f"{what}: {count} rows, row {chosen} selected (wanted {rows}, {selected})")


def source_facts_warn(s):
    """Whether the facts of the chosen source say something in red (a source that cannot be
    read)."""
    g = s.geometry(s.main)
    x, y, w, h = AT_SOURCE_FACTS
    return any(is_warning_red(px) for row in s.region(g[0] + x, g[1] + y, w, h)[::2] for px in row[::2])


def image_rows_road(s, whole, card, gone, target):
    """Rows that tell their sources apart: an image of a whole disk with two partitions, a
    partition image of the same file name from another folder, an image that goes away; the
    second partition of the whole disk is scanned and only its files come back."""
    s.shot("start")
    s.click(s.main, AT_DEEP_RECOVERY)
    s.wait("the source page", lambda: page_badge(s) == "source", 30)
    machine, _ = source_rows(s)
    if machine + 7 > SOURCE_ROWS_SHOWN:  # the image rows it adds must all be shown
        raise Skip(f"the machine's {machine} disk and partition rows leave no room for the image rows")
    load_image(s, whole, "whole-disk")
    # Image File, the image, its two partitions and the free stretch after them.
    wait_source_rows(s, "after the whole-disk image", machine + 5, machine + 1)
    s.shot("whole-disk-chosen")
    load_image(s, card, "same-name")
    wait_source_rows(s, "after the second image", machine + 6, machine + 5)
    s.shot("same-name-chosen")
    click_source_row(s, machine)  # the "Image File" row: the facts of every image
    s.shot("image-files-row")
    load_image(s, gone, "gone")
    wait_source_rows(s, "after the third image", machine + 7, machine + 6)
    os.remove(gone)
    click_source_row(s, machine + 6)
    s.shot("gone-chosen")
    s.click(s.main, AT_SCAN)
    box = s.wait("the message that the scan could not start", lambda: (s.message_boxes() or [None])[0], 30)
    s.wait_drawn(box)
    s.shot("gone-scan-refused")
    s.click(box, AT_WARNING_OK)
    if not s.poll(lambda: not s.message_boxes(), 10):
        s.key("Escape")
    s.wait("the message to close", lambda: not s.message_boxes(), 30)
    s.wait("the facts to say why", lambda: source_facts_warn(s), 30)
    s.shot("gone-after-scan")
    click_source_row(s, machine + 3)  # the whole disk's second partition
    s.shot("second-partition-chosen")
    scan(s)
    check_all_categories(s)
    recover(s, target)
    close(s)


def make_whole_disk(folder):
    """An image of a whole disk: an MBR with two FAT16 partitions, each with its own files,
    deleted; a partition image of the same file name in another folder; a third image."""
    def run(*argv):
        subprocess.run(argv, check=True, capture_output=True)
    whole = os.path.join(folder, "a", "disk.img")
    card = os.path.join(folder, "b", "disk.img")
    os.makedirs(os.path.dirname(whole))
    os.makedirs(os.path.dirname(card))
    with open(whole, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["sfdisk", "-q", whole], input=b"label: dos\nstart=2048, size=40960, type=e\n"
                   b"start=43008, size=40960, type=e\n", check=True, capture_output=True)
    files = {}
    for number, (start, names) in enumerate(((2048, ("one.jpg",)), (43008, ("two.jpg", "three.png"))), 1):
        run("mkfs.fat", "-F", "16", "-n", f"PART{number}", "--offset", str(start), whole, "20480")
        at = f"{whole}@@{start * 512}"
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".jpg"):
                run("convert", "-size", "320x240", "plasma:fractal", "-quality", "85", path)
            else:
                run("convert", "-size", "200x150", "gradient:red-blue", path)
            run("mcopy", "-i", at, path, "::/" + name)
            files["/" + name] = (sha256(path), number)
            os.remove(path)
        for name in names:
            run("mdel", "-i", at, "::/" + name)
    with open(card, "wb") as f:
        f.truncate(16 << 20)
    run("mkfs.fat", "-F", "16", "-n", "CARD", card)
    gone = os.path.join(folder, "gone.img")
    shutil.copy(card, gone)
    return whole, card, gone, files


def image_rows_setup(tmp):
    whole, card, gone, files = make_whole_disk(tmp)
    before = sha256(whole)

    def check(target):
        second = {p: (digest, "deleted") for p, (digest, number) in files.items() if number == 2}
        got = recovered_digests(target)
        first = [p for p, (digest, number) in files.items() if number == 1 and digest in got]
        if first:
            raise Failure("files of the first partition came back from the second: " + ", ".join(first))
        matched, total = expect_files(second, target, set(second))
        if sha256(whole) != before:
            raise Failure("the source image was changed")
        return (f"rows told apart, the second partition's {matched} files back by SHA-256 among "
                f"{total} recovered files and none of the first's, source unchanged")
    return (lambda s, target: image_rows_road(s, whole, card, gone, target), check, None)


def fail(s, shots, name, error, log):
    """Keeps the evidence of a failed run: the screen and the program's stderr."""
    try:
        s.shot("failure", whole_screen=True)
    except Exception:
        pass
    if os.path.exists(getattr(s, "stderr_path", "")):
        shutil.copy(s.stderr_path, os.path.join(shots, "program.stderr"))
    log(f"FAIL {name}: {error}\n  screenshots and stderr in {shots}")
    return False


def scratch(build, name):
    """A fresh scratch folder for a run; those left by its earlier failures go first."""
    base = os.path.join(build, "e2e")
    for old in os.listdir(base):
        if old.startswith(f"e2e-{name}-"):
            shutil.rmtree(os.path.join(base, old), ignore_errors=True)
    return tempfile.mkdtemp(prefix=f"e2e-{name}-", dir=base)


def run(build, name, setup, log):
    """One run in a scratch folder of its own (kept on a failure, with its evidence): ("pass",
    None), ("fail", the error) or ("skip", the reason)."""
    tmp = scratch(build, name)
    shots = os.path.join(build, "e2e", name)
    shutil.rmtree(shots, ignore_errors=True)
    prepared = setup(tmp)
    if isinstance(prepared, str):
        log(f"SKIP {name}: {prepared}")
        shutil.rmtree(tmp)
        return "skip", prepared
    drive, check, release = prepared
    target = os.path.join(tmp, "recovered")
    os.makedirs(target)
    s = Session(build, shots, tmp)
    start = time.monotonic()
    try:
        s.start()
        drive(s, target)
        log(f"PASS {name}: {check(target)}, {time.monotonic() - start:.1f} s")
        shutil.rmtree(tmp)
        return "pass", None
    except Skip as e:
        log(f"SKIP {name}: {e}")
        shutil.rmtree(tmp)
        return "skip", str(e)
    except Exception as e:  # every failure keeps its evidence
        fail(s, shots, name, e, log)
        return "fail", str(e)
    finally:
        s.stop()
        if release:
            release()


def fixture_copy(fixtures, name, format_cmd=None):
    def make(tmp):
        image = os.path.join(tmp, name)
        shutil.copy(os.path.join(fixtures, name), image)
        originals = truth(os.path.join(fixtures, name + ".truth.tsv"))
        if format_cmd:
            subprocess.run(format_cmd + [image], check=True, capture_output=True)
        return image, originals
    return make


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    os.makedirs(os.path.join(build, "e2e"), exist_ok=True)
    fixtures = os.path.join(build, "e2e", "fixtures")
    subprocess.run([os.path.join(ROOT, "tests", "fixtures", "make_fixtures.sh"), fixtures,
                    os.path.join(build, "tests", "fixtures", "ntfs_populate")], check=True,
                   stdout=subprocess.DEVNULL)
    runs = {
        "fat32_deleted": (fixture_copy(fixtures, "fat32.img"), deleted_of),
        "ntfs_deleted": (fixture_copy(fixtures, "ntfs.img"), deleted_of),
        "ntfs_formatted": (fixture_copy(fixtures, "ntfs.img", ["mkntfs", "-F", "-Q", "-q", "-s", "512"]),
                           EXPECT_NTFS_FORMATTED),
        "fat32_formatted": (fixture_copy(fixtures, "fat32.img", ["mkfs.fat", "-F", "32", "-n", "NEWVOL"]),
                            fat32_formatted_expected),
        "raw_carving": (make_raw, every_file, keyboard_road),
    }
    runs = {name: image_setup(*how) for name, how in runs.items()}
    runs["disk_image"] = disk_image_setup(fixtures)
    runs["failing_disk_image"] = failing_disk_setup(build, fixtures, scan_run=False)
    runs["failing_disk_scan"] = failing_disk_setup(build, fixtures, scan_run=True)
    runs["previews"] = image_setup(make_preview_image, deleted_of, previews_road)
    runs["image_rows"] = image_rows_setup
    chosen = sys.argv[2:] or list(runs)
    unknown = [name for name in chosen if name not in runs]
    if unknown:
        print(f"unknown run: {', '.join(unknown)} (runs: {' '.join(runs)})", file=sys.stderr)
        return 2
    outcomes = {}
    for name in chosen:
        outcomes[name] = run(build, name, runs[name], lambda m: print(m, flush=True))
    # The last lines name what did not pass, a skipped run too, so that it is not missed.
    failed = [name for name, (outcome, _) in outcomes.items() if outcome == "fail"]
    skipped = [(name, why) for name, (outcome, why) in outcomes.items() if outcome == "skip"]
    print(f"e2e: {len(outcomes) - len(failed) - len(skipped)} passed, {len(failed)} failed"
          + (": " + ", ".join(failed) if failed else "") + f", {len(skipped)} skipped", flush=True)
    for name, why in skipped:
        print(f"e2e: SKIPPED {name}: {why}", flush=True)
    return 1 if failed else 0


def every_file(originals):
    return set(originals)


# After mkntfs -Q the new MFT covers only the system records: the sweep finds every old file
# record with its runs, resident, fragmented and sparse files alike.
EXPECT_NTFS_FORMATTED = every_file
# After mkfs.fat the FATs and the root folder's first cluster are zeros: files whose entries
# were in subfolders (or in the root's later clusters) come back by their directory sectors,
# contiguous from their first cluster; the rest are carved. Not back: the 0- and 1-byte files
# and the text file whose entries were in the cleared root cluster, the fragmented JPEG (its
# chain is gone, and it does not lie in one piece) and the file it overwrote.
FAT32_FORMATTED_LOST = {"/empty.dat", "/one.bin", "/日本語.txt", "/fragmented.jpg", "/Frag/frag_b.bin"}


def fat32_formatted_expected(originals):
    return set(originals) - FAT32_FORMATTED_LOST

if __name__ == "__main__":
    sys.exit(main())
