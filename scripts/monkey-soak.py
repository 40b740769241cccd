#!/usr/bin/env python3
"""A monkey soak of the real editor: random but seeded input for a given time.

Runs `karvell-mk2-editor --virtual-unit` under an Xvfb of its own, with a
private home, XDG folders and demo-unit state folder, and drives it with
xdotool: clicks, double clicks and drags anywhere on the panel (window-relative,
the window's place read again before each action), the wheel, keys and
shortcuts, the main menu, any dialog or menu that opens (file dialogs get a
path in the private folder and Return, or Escape), and the demo unit told to
leave the bus, fall silent or flood the editor with reports. A quit ends the
current editor and the next one is started.

It fails on a crash (an exit that is not a clean quit), any sanitizer report
in the editor's output, or a hang: the heartbeat the editor writes every
250 ms from its message thread stands still for 5 s. In a build without
AddressSanitizer it also judges memory: an editor's resident size may not grow
more than 20 % beyond what it reached during the warm-up.

The same seed gives the same sequence of actions; the timing of the editor's
answers still differs from run to run.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PANEL_W, PANEL_H = 624, 890          # the panel's own size; the window may be zoomed
MENU_BUTTON = (35, 26)               # title-bar buttons, panel coordinates
SAVE_BUTTON = (312, 26)
CLOSE_BUTTON = (599, 25)
HANG_SECONDS = 5.0
RSS_GROWTH_LIMIT = 1.20
SANITIZER_PATTERNS = re.compile(
    r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer|"
    r"WARNING: AddressSanitizer|SUMMARY: AddressSanitizer|SUMMARY: UndefinedBehaviorSanitizer")

# Keys a player presses, shortcuts first. Some may do nothing in a given build.
SHORTCUTS = ["ctrl+1", "ctrl+2", "ctrl+3", "ctrl+4", "ctrl+5", "ctrl+6", "ctrl+7",
             "ctrl+s", "ctrl+z", "ctrl+y", "ctrl+shift+z", "ctrl+o", "ctrl+b", "ctrl+e"]
PLAIN_KEYS = ["Tab", "shift+Tab", "Left", "Right", "Up", "Down", "Return", "Escape", "space",
              "Page_Up", "Page_Down", "Home", "End", "Delete", "BackSpace", "plus", "minus",
              "a", "x", "1", "5", "9", "0", "F1", "F10"]


class Failure(Exception):
    pass


def now():
    return time.monotonic()


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = args.work or tempfile.mkdtemp(prefix="karvell-soak-")
        self.keep_work = bool(args.work) or args.keep
        self.events = 0
        self.editors = 0
        self.quits = 0
        self.history = []            # the last actions, for a failure report
        self.xvfb = None
        self.display = None
        self.editor = None
        self.editor_log = None
        self.main_window = None
        self.heartbeat_value = None
        self.heartbeat_changed = now()
        self.rss = []                # (run seconds, editor number, kB)
        self.run_start = now()
        self.asan = args.asan if args.asan is not None else self.built_with_asan(args.editor)
        self.silent_until = None
        self.start_limit = 90 if self.asan else 30   # seconds for an editor to show its window
        self.beating = False
        self.file_counter = 0
        self.kinds = {}              # actions by kind, for the summary

        for sub in ("config", "state", "runtime", "Documents", "files", "unit"):
            os.makedirs(os.path.join(self.work, sub), exist_ok=True)
        os.chmod(os.path.join(self.work, "runtime"), 0o700)
        self.heartbeat_path = os.path.join(self.work, "heartbeat")
        self.control_path = os.path.join(self.work, "demo-control")
        open(self.control_path, "w").close()
        self.prepare_files()

    # --- set-up -------------------------------------------------------------
    @staticmethod
    def built_with_asan(path):
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 22)
                if not block:
                    return False
                if b"__asan_init" in block:
                    return True

    def prepare_files(self):
        files = os.path.join(self.work, "files")
        with open(os.path.join(files, "garbage.k2p"), "wb") as f:
            f.write(bytes(self.rng.randrange(256) for _ in range(3000)))
        open(os.path.join(files, "empty.k2u"), "wb").close()
        with open(os.path.join(files, "dsp.ldr"), "wb") as f:
            f.write(bytes(self.rng.randrange(256) for _ in range(5000)))
        fifo = os.path.join(files, "pipe.k2p")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        os.makedirs(os.path.join(files, "folder.k2p"), exist_ok=True)

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(read_fd, 1)
            if not c:
                break
            number += c
        os.close(read_fd)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def environment(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "HOME": self.work,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"),
            "KARVELL_MK2_UPDATE_URL": "http://127.0.0.1:9/none",
            "KARVELL_MK2_HEARTBEAT": self.heartbeat_path,
            "KARVELL_MK2_DEMO_CONTROL": self.control_path,
        })
        # The X11 and font libraries keep memory for the life of a display
        # connection: leaks are checked by the headless tests only.
        env.setdefault("ASAN_OPTIONS", "abort_on_error=1 strict_string_checks=1")
        env["ASAN_OPTIONS"] += " detect_leaks=0"
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1 halt_on_error=1")
        return env

    # --- xdotool ------------------------------------------------------------
    def x(self, *words, check=False):
        try:
            done = subprocess.run(["xdotool", *map(str, words)], env={**os.environ, "DISPLAY": self.display},
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10, text=True)
        except subprocess.TimeoutExpired:
            raise Failure("xdotool did not answer within 10 s: " + " ".join(map(str, words)))
        return done.stdout

    def look(self):
        """The editor's visible windows, in one xdotool run: {id: {"X", "Y", "WIDTH", "HEIGHT", "name"}}."""
        if self.editor is None:
            return {}
        # The pattern is needed: without one, search takes the next command for it.
        out = self.x("search", "--all", "--onlyvisible", "--pid", self.editor.pid, "--name", ".*",
                     "getwindowgeometry", "--shell", "%@", "getwindowname", "%@")
        found, order, current = {}, [], None
        lines = out.splitlines()
        i = 0
        while i < len(lines):
            key, eq, value = lines[i].partition("=")
            if eq and key in ("WINDOW", "X", "Y", "WIDTH", "HEIGHT", "SCREEN") and value.lstrip("-").isdigit():
                if key == "WINDOW":
                    current = value
                    found[current] = {}
                    order.append(current)
                else:
                    found[current][key] = int(value)
                i += 1
            else:
                break
        # The names follow, one a line, in the same order.
        for window, name in zip(order, lines[i:]):
            found[window]["name"] = name
        return {w: g for w, g in found.items() if "WIDTH" in g}

    def windows(self):
        return list(self.look())

    def geometry(self, window):
        return self.look().get(window)

    def window_name(self, window):
        return self.x("getwindowname", window).strip()

    # --- the editor ---------------------------------------------------------
    def start_editor(self):
        self.editors += 1
        log_path = os.path.join(self.work, "editor-%d.log" % self.editors)
        self.editor_log = log_path
        self.log_offset, self.log_tail = 0, b""
        try:
            os.unlink(self.heartbeat_path)
        except FileNotFoundError:
            pass
        with open(log_path, "wb") as log:
            self.editor = subprocess.Popen(
                [self.args.editor, "--virtual-unit", "--virtual-unit-state", os.path.join(self.work, "unit")],
                env=self.environment(), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                cwd=self.work)
        self.heartbeat_value = None
        self.heartbeat_changed = now()
        self.beating = False
        self.main_window = None
        deadline = now() + self.start_limit
        while now() < deadline:
            self.check_editor()
            if self.editor is None:
                return  # quit already (a clean exit): the caller starts the next
            found = self.look()
            if found:
                # The main window is the largest of the editor's windows.
                self.main_window = max((g["WIDTH"] * g["HEIGHT"], w) for w, g in found.items())[1]
                break
            time.sleep(0.1)
        if self.main_window is None:
            raise Failure("editor %d showed no window" % self.editors)
        self.note("editor %d started (pid %d, window %s)" % (self.editors, self.editor.pid, self.main_window))
        time.sleep(self.rng.uniform(0.5, 1.5))

    def check_editor(self):
        """Raises on a crash, sanitizer report or hang; clears self.editor after a clean quit."""
        if self.editor is None:
            return
        self.check_log()
        rc = self.editor.poll()
        if rc is not None:
            self.check_log()
            self.editor = None
            if rc != 0:
                raise Failure("editor %d ended with %s" % (self.editors,
                              "signal %d" % -rc if rc < 0 else "exit code %d" % rc))
            self.quits += 1
            self.note("editor %d quit" % self.editors)
            return
        self.check_heartbeat()
        if self.main_window is not None:
            self.sample_rss()

    def check_log(self):
        """Reads what the editor wrote since the last look (the log can grow large under a flood)."""
        try:
            with open(self.editor_log, "rb") as f:
                f.seek(self.log_offset)
                text = (self.log_tail + f.read()).decode("utf-8", "replace")
                self.log_offset = f.tell()
        except FileNotFoundError:
            return
        match = SANITIZER_PATTERNS.search(text)
        if match:
            raise Failure("sanitizer report from editor %d: %s" % (self.editors, match.group(0)))
        self.log_tail = text[-200:].encode()  # a report split across two looks is still seen

    def check_heartbeat(self):
        """A hang is a heartbeat standing still once the message loop runs: its first
        beat comes from the start, before the window is made, so the time to start is
        judged by the start's own limit instead."""
        try:
            with open(self.heartbeat_path) as f:
                value = f.read().strip()
        except FileNotFoundError:
            value = None
        if value and value != self.heartbeat_value:
            self.heartbeat_value = value
            self.heartbeat_changed = now()
            if value.split()[0] != "1":
                self.beating = True
            return
        limit = self.args.hang_seconds if self.beating else self.start_limit
        if now() - self.heartbeat_changed > limit:
            self.dump_stacks()
            raise Failure("hang: editor %d's message thread gave no sign of life for %.1f s (last beat: %s)"
                          % (self.editors, now() - self.heartbeat_changed, self.heartbeat_value))

    def dump_stacks(self):
        """Every thread's stack of a hung editor, when gdb is there, into the work folder."""
        if self.editor is None or shutil.which("gdb") is None:
            return
        path = os.path.join(self.work, "editor-%d-stacks.txt" % self.editors)
        with open(path, "w") as out:
            try:
                subprocess.run(["gdb", "-p", str(self.editor.pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                               stdout=out, stderr=subprocess.STDOUT, timeout=60)
            except subprocess.TimeoutExpired:
                pass
        self.note("stacks of every thread: %s" % path)

    def sample_rss(self):
        try:
            with open("/proc/%d/status" % self.editor.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        self.rss.append((now() - self.run_start, self.editors, int(line.split()[1])))
                        return
        except (FileNotFoundError, ProcessLookupError):
            pass

    def stop_editor(self):
        if self.editor is None:
            return
        self.editor.send_signal(signal.SIGTERM)
        try:
            self.editor.wait(15)
        except subprocess.TimeoutExpired:
            self.editor.kill()
            self.editor.wait()
        self.editor = None

    # --- actions ------------------------------------------------------------
    def count(self, kind):
        self.kinds[kind] = self.kinds.get(kind, 0) + 1

    def note(self, text):
        self.history.append("%7.2f s  %s" % (now() - self.run_start, text))
        del self.history[:-60]

    def panel_point(self, g):
        """A random point of the window, in window coordinates; often near the title bar's buttons."""
        scale = g["WIDTH"] / PANEL_W
        r = self.rng.random()
        if r < 0.08:
            px, py = MENU_BUTTON
        elif r < 0.11:
            px, py = SAVE_BUTTON
        else:
            px, py = self.rng.uniform(2, PANEL_W - 2), self.rng.uniform(2, PANEL_H - 2)
        return int(px * scale), int(py * scale)

    def act(self):
        """One random action on the editor (or on a window it opened)."""
        seen = self.look()
        others = sorted(w for w in seen if w != self.main_window)
        if others and self.rng.random() < 0.8:
            window = self.rng.choice(others)
            self.act_on_other(window, seen[window])
            return
        g = seen.get(self.main_window)
        if g is None:
            return
        if g["X"] < -g["WIDTH"] // 2 or g["Y"] < -20 or g["X"] > 1920 - 80 or g["Y"] > 1080 - 80:
            self.note("window moved away to %d,%d: moved back" % (g["X"], g["Y"]))
            self.x("windowmove", self.main_window, 100, 30)
            return
        w = self.main_window
        kind = self.rng.choices(
            ["click", "double", "right", "drag", "wheel", "key", "shortcut", "type", "menu", "unit", "quit"],
            weights=[30, 5, 3, 18, 10, 8, 10, 2, 5, 3, 2.0 * self.args.quit_weight])[0]
        self.kinds[kind] = self.kinds.get(kind, 0) + 1
        x, y = self.panel_point(g)
        if kind == "click":
            self.note("click %d,%d" % (x, y))
            self.x("mousemove", "--window", w, x, y, "click", 1)
        elif kind == "double":
            self.note("double click %d,%d" % (x, y))
            self.x("mousemove", "--window", w, x, y, "click", "--repeat", 2, "--delay", 60, 1)
        elif kind == "right":
            self.note("right click %d,%d" % (x, y))
            self.x("mousemove", "--window", w, x, y, "click", 3)
        elif kind == "drag":
            steps = self.rng.randint(2, 8)
            path = []
            px, py = x, y
            for _ in range(steps):
                px += self.rng.randint(-120, 120)
                py += self.rng.randint(-160, 160)
                path += ["mousemove", "--window", w, px, py, "sleep", 0.02]
            self.note("drag from %d,%d to %d,%d in %d steps" % (x, y, px, py, steps))
            self.x("mousemove", "--window", w, x, y, "mousedown", 1, *path, "mouseup", 1)
        elif kind == "wheel":
            button = self.rng.choice([4, 5, 6, 7])
            count = self.rng.randint(1, 6)
            self.note("wheel %d x%d at %d,%d" % (button, count, x, y))
            self.x("mousemove", "--window", w, x, y, "click", "--repeat", count, "--delay", 20, button)
        elif kind in ("key", "shortcut"):
            key = self.rng.choice(SHORTCUTS if kind == "shortcut" else PLAIN_KEYS)
            self.note("key %s (pointer at %d,%d)" % (key, x, y))
            # Without a window manager the keyboard follows the pointer.
            self.x("mousemove", "--window", w, x, y, "windowfocus", w, "key", key)
        elif kind == "type":
            text = "".join(self.rng.choice("abcXYZ 0123456789-_.é—") for _ in range(self.rng.randint(1, 20)))
            self.note("type %r" % text)
            self.x("mousemove", "--window", w, x, y, "windowfocus", w, "type", "--delay", 5, text)
        elif kind == "menu":
            mx, my = int(MENU_BUTTON[0] * g["WIDTH"] / PANEL_W), int(MENU_BUTTON[1] * g["WIDTH"] / PANEL_W)
            self.note("menu button")
            self.x("mousemove", "--window", w, mx, my, "click", 1)
        elif kind == "unit":
            self.act_on_unit()
        elif kind == "quit":
            if self.rng.random() < 0.5:
                self.note("key ctrl+q")
                self.x("mousemove", "--window", w, x, y, "windowfocus", w, "key", "ctrl+q")
            else:
                cx, cy = int(CLOSE_BUTTON[0] * g["WIDTH"] / PANEL_W), int(CLOSE_BUTTON[1] * g["WIDTH"] / PANEL_W)
                self.note("close button")
                self.x("mousemove", "--window", w, cx, cy, "click", 1)

    def act_on_other(self, window, g):
        """A menu, dialog or alert of the editor: answered, explored or dismissed."""
        name = g.get("name", "")
        self.kinds["in other window"] = self.kinds.get("in other window", 0) + 1
        cx, cy = g["WIDTH"] // 2, min(g["HEIGHT"] // 2, 10)
        r = self.rng.random()
        is_file_dialog = re.search(r"Save|Open|Import|Export|Load|Backup|Restore|Firmware|Choose|Select|Bundle",
                                   name, re.I) and g["HEIGHT"] > 250
        if is_file_dialog and r < 0.6:
            path = self.pick_path()
            self.count("file dialog answered")
            self.note("dialog %r: type %s, Return" % (name, path))
            self.x("mousemove", "--window", window, cx, cy, "windowfocus", window, "key", "ctrl+a", "type", "--delay", 2, path,
                   "key", "Return")
        elif r < 0.45:
            px, py = self.rng.randrange(max(1, g["WIDTH"])), self.rng.randrange(max(1, g["HEIGHT"]))
            self.note("click %d,%d in %r" % (px, py, name))
            self.x("mousemove", "--window", window, px, py, "click", 1)
        elif r < 0.7:
            key = self.rng.choice(["Down", "Up", "Down", "Right", "Left", "Tab", "Return"])
            self.note("key %s in %r" % (key, name))
            self.x("mousemove", "--window", window, cx, cy, "windowfocus", window, "key", key)
        else:
            key = self.rng.choice(["Escape", "Escape", "Return"])
            self.note("key %s in %r" % (key, name))
            self.x("mousemove", "--window", window, cx, cy, "windowfocus", window, "key", key)

    def pick_path(self):
        files = os.path.join(self.work, "files")
        choice = self.rng.random()
        if choice < 0.45:
            self.file_counter += 1
            return os.path.join(files, "soak-%d%s" % (self.file_counter, self.rng.choice([".k2p", ".k2u", ".wav", ""])))
        existing = sorted(os.listdir(files))
        return os.path.join(files, self.rng.choice(existing))

    def control(self, line):
        with open(self.control_path, "a") as f:
            f.write(line + "\n")

    def act_on_unit(self):
        r = self.rng.random()
        if r < 0.3:
            self.count("unit unplugged")
            self.note("unit: unplug")
            self.control("unplug")
        elif r < 0.5:
            seconds = self.rng.uniform(0.5, 4.0)
            self.count("unit silent")
            self.note("unit: silent for %.1f s" % seconds)
            self.control("silent on")
            self.silent_until = now() + seconds
        else:
            count = self.rng.choice([50, 500, 5000, 20000])
            self.count("unit flood")
            self.note("unit: flood of %d reports" % count)
            self.control("flood %d %d" % (count, self.rng.randrange(1 << 31)))

    # --- the run ------------------------------------------------------------
    def run(self):
        print("monkey soak: seed %d, %d s, editor %s%s" % (self.args.seed, self.args.seconds, self.args.editor,
                                                       " (AddressSanitizer)" if self.asan else ""), flush=True)
        self.start_xvfb()
        end = self.run_start + self.args.seconds
        while now() < end:
            if self.editor is None:
                self.start_editor()
                continue
            if self.silent_until is not None and now() >= self.silent_until:
                self.note("unit: answers again")
                self.control("silent off")
                self.silent_until = None
            self.act()
            self.events += 1
            pause = self.rng.uniform(0.02, 0.25)
            check_end = now() + pause
            while True:
                self.check_editor()
                if self.editor is None or now() >= check_end:
                    break
                time.sleep(0.05)
        # The last editor quits as a player would; it must go cleanly and quickly.
        if self.editor is not None:
            self.control("silent off")
            self.quit_at_the_end()

    def quit_at_the_end(self):
        limit = HANG_SECONDS * (3 if self.asan else 1)
        for attempt in range(3):
            for window in [w for w in self.windows() if w != self.main_window]:
                self.note("end of run: Escape in %s" % window)
                self.x("mousemove", "--window", window, 5, 5, "windowfocus", window, "key", "Escape")
                time.sleep(0.3)
            g = self.geometry(self.main_window) if self.main_window else None
            if g is not None:
                self.x("windowmove", self.main_window, 100, 30)
                scale = g["WIDTH"] / PANEL_W
                self.note("end of run: close button")
                self.x("mousemove", "--window", self.main_window, int(CLOSE_BUTTON[0] * scale),
                       int(CLOSE_BUTTON[1] * scale), "click", 1)
            deadline = now() + limit
            while now() < deadline:
                self.check_editor()
                if self.editor is None:
                    return
                time.sleep(0.05)
        raise Failure("editor %d did not quit with its close button (three tries, %.0f s each); its windows: %s"
                      % (self.editors, limit, self.look()))

    def memory_verdict(self):
        """(lines of report, ok)"""
        if not self.rss:
            return ["memory: no samples"], True
        lines = []
        warmup = min(0.2 * self.args.seconds, 60.0)
        first = self.rss[0][2]
        peak = max(kb for _, _, kb in self.rss)
        ok = True
        judged = 0
        for editor in sorted(set(e for _, e, _ in self.rss)):
            samples = [(t, kb) for t, e, kb in self.rss if e == editor]
            t0 = samples[0][0]
            life = samples[-1][0] - t0
            base = max(kb for t, kb in samples if t - t0 <= warmup)
            after = [kb for t, kb in samples if t - t0 > warmup]
            if life < 1.5 * warmup or not after:
                continue
            judged += 1
            growth = max(after) / base
            lines.append("memory: editor %d (%.0f s): RSS start %d kB, after %.0f s warm-up %d kB, end %d kB, "
                         "max after warm-up %d kB (%+.1f %%)" % (editor, life, samples[0][1], warmup, base,
                                                                samples[-1][1], max(after), 100 * (growth - 1)))
            if growth > RSS_GROWTH_LIMIT and not self.asan:
                ok = False
        lines.append("memory: first sample %d kB, max %d kB over all editors; %d editor(s) lived long enough to judge%s"
                     % (first, peak, judged, " (not judged under AddressSanitizer)" if self.asan else ""))
        return lines, ok

    def close(self):
        try:
            self.stop_editor()
        finally:
            if self.xvfb is not None:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("editor", help="path of karvell-mk2-editor")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long to drive the editor")
    parser.add_argument("--work", help="work folder to use and keep (default: a new one, removed after a pass)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder after a pass")
    parser.add_argument("--hang-seconds", type=float, default=HANG_SECONDS,
                        help="a heartbeat standing still this long is a hang (default 5)")
    parser.add_argument("--quit-weight", type=float, default=1.0, help="how often to quit (1: about every 20-30 s)")
    asan = parser.add_mutually_exclusive_group()
    asan.add_argument("--asan", dest="asan", action="store_true", default=None, help="the editor is an ASan build")
    asan.add_argument("--no-asan", dest="asan", action="store_false")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = int(time.time() * 1000) % 1000000
    args.editor = os.path.abspath(args.editor)
    if not os.access(args.editor, os.X_OK):
        sys.exit("monkey soak: %s is not an executable" % args.editor)

    soak = Soak(args)
    failure = None
    try:
        soak.run()
    except Failure as f:
        failure = str(f)
    except KeyboardInterrupt:
        failure = "interrupted"
    finally:
        soak.close()

    took = now() - soak.run_start
    memory, memory_ok = soak.memory_verdict()
    if failure is None and not memory_ok:
        failure = "memory grew more than %d %% after warm-up" % round(100 * (RSS_GROWTH_LIMIT - 1))
    print("monkey soak: seed %d: %d events, %d editors started, %d quit, %.0f s" %
          (args.seed, soak.events, soak.editors, soak.quits, took))
    print("monkey soak: actions: " + ", ".join("%s %d" % kv for kv in sorted(soak.kinds.items())))
    for line in memory:
        print("monkey soak: " + line)
    if failure is not None:
        print("monkey soak FAILED (seed %d): %s" % (args.seed, failure))
        print("last actions:")
        for line in soak.history[-30:]:
            print("  " + line)
        if soak.editor_log and os.path.exists(soak.editor_log):
            with open(soak.editor_log, errors="replace") as f:
                tail = f.read().splitlines()[-60:]
            print("editor %d output (%s), last lines:" % (soak.editors, soak.editor_log))
            for line in tail:
                print("  " + line)
        print("work folder kept: %s" % soak.work)
        print("reproduce: %s %s --seed %d --seconds %g" % (sys.argv[0], args.editor, args.seed, args.seconds))
        return 1
    if not soak.keep_work:
        shutil.rmtree(soak.work, ignore_errors=True)
    print("monkey soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
