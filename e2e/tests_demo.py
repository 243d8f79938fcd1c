"""End-to-end test of scripts/run.sh as a newcomer runs it with no display: its
own Xvfb and window manager, the demo site of examples/, and the demo page's
title bar and window buttons clicked for real."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from harness import Failure, check
from tests_game import _windows_named
from tests_host import _maximised, _named_window, _press_and_move, _settled_geometry, _wait_for, _xdotool

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BAR = 40          # the demo header's height in CSS pixels (scale 1 on Xvfb)
BUTTON = 46       # width of each of its three buttons, right-aligned: minimise, maximise, close


def _start_run_script(s):
    env = s.env({"SKELVANE_CLIENT": s.client, "SKELVANE_SCREENSHOT": os.path.join(s.artifacts, "run-sh.png")})
    env.pop("DISPLAY")
    log = open(os.path.join(s.artifacts, "run-sh.log"), "w+")
    proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh")], env=env, stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.time() + 90
    while time.time() < deadline:
        log.seek(0)
        text = log.read()
        found = re.search(r"virtual display (:\d+)", text)
        if found:
            return proc, found.group(1)
        if proc.poll() is not None:
            raise Failure(f"run.sh ended with {proc.returncode}:\n{text}")
        time.sleep(0.3)
    raise Failure("run.sh gave no screenshot within 90 s")


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def _button(geometry, index_from_right):
    return (geometry["x"] + geometry["width"] - BUTTON * index_from_right + BUTTON // 2, geometry["y"] + BAR // 2)


def test_run_script_demo_buttons_and_title_bar_work(s):
    """run.sh with no display: under its window manager the demo's title bar drags from its
    title, maximise toggles, minimise iconifies, close ends the client and run.sh with it."""
    proc, display = _start_run_script(s)
    try:
        # The helpers below act on run.sh's display, not on the session's own.
        s.xvfb.display = display
        check("window id #" in s.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "run.sh started no window manager")
        wid = _named_window(s)
        before = _settled_geometry(s, wid)

        # The title text itself is part of the drag region.
        _press_and_move(s, (before["x"] + 40, before["y"] + BAR // 2), (-150, 120))
        moved = _settled_geometry(s, wid)
        check((moved["x"] - before["x"], moved["y"] - before["y"]) == (-150, 120),
              f"a drag on the title moved the window from {before} to {moved}")

        _xdotool(s, "mousemove", *_button(moved, 2))
        _xdotool(s, "click", 1)
        check(_wait_for(lambda: _maximised(s, wid)), f"maximise: {s.property(wid, '_NET_WM_STATE')}")
        big = _settled_geometry(s, wid)
        check((big["width"], big["height"]) == s.screen_size(), f"maximised window is {big}")
        _xdotool(s, "mousemove", *_button(big, 2))
        _xdotool(s, "click", 1)
        check(_wait_for(lambda: not _maximised(s, wid)), f"restore: {s.property(wid, '_NET_WM_STATE')}")
        back = _settled_geometry(s, wid)
        check((back["width"], back["height"]) == (before["width"], before["height"]), f"restored window is {back}")

        _xdotool(s, "mousemove", *_button(back, 3))
        _xdotool(s, "click", 1)
        check(_wait_for(lambda: "Iconic" in s.property(wid, "WM_STATE")), f"minimise: {s.property(wid, 'WM_STATE')}")
        _xdotool(s, "windowactivate", "--sync", wid)
        check(_wait_for(lambda: "Normal" in s.property(wid, "WM_STATE")), f"shown again: {s.property(wid, 'WM_STATE')}")

        # Play opens the game window; its own close button closes it again.
        shown = _settled_geometry(s, wid)
        _xdotool(s, "mousemove", shown["x"] + 60, shown["y"] + 171)  # Play, below the text and the modes
        _xdotool(s, "click", 1)
        check(_wait_for(lambda: len(_windows_named(s)) == 2, timeout=20), "Play opened no game window")
        game = next(w for w in _windows_named(s) if w != wid)
        # The button works once the game page has loaded: a person clicks again until then.
        for _ in range(8):
            _xdotool(s, "mousemove", *_button(_settled_geometry(s, game), 1))
            _xdotool(s, "click", 1)
            if _wait_for(lambda: _windows_named(s) == [wid], timeout=3):
                break
        check(_windows_named(s) == [wid], "the game window's close button left it open")
        time.sleep(0.5)
        s.screenshot(os.path.join(s.artifacts, "run-sh-after-game.png"))

        _xdotool(s, "mousemove", *_button(shown, 1))
        # The display may end with the client while xdotool still holds it: no check of its own.
        subprocess.run(["xdotool", "click", "1"], env=s.env(), capture_output=True, timeout=20)
        try:
            code = proc.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure("the close button did not end the client and run.sh")
        check(code == 0, f"run.sh ended with {code} after the close button")
    finally:
        _stop(proc)


def _path_without(program, work):
    """A PATH of links to every program on PATH but one: a machine where it is not installed."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            target = os.path.join(folder, name)
            link = os.path.join(bin_dir, name)
            if name != program and not os.path.lexists(link) and os.access(target, os.X_OK):
                os.symlink(target, link)
    return bin_dir


def _cached(tree, key):
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def _files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, dirs, files in os.walk(folder)
                  for n in dirs + files)


def test_run_script_needs_no_dotnet_and_leaves_the_home_alone(s):
    """A newcomer's machine without the .NET SDK: run.sh checks the packages, says that only the
    Windows build needs dotnet, builds the Linux tree (up to date here) and shows the demo; the
    client runs with a home of its own, so the user's home (the session's here) is unchanged."""
    tree = os.path.dirname(os.path.dirname(s.client))  # build/linux
    work = tempfile.mkdtemp(prefix="skelvane-e2e-newcomer-")
    proc = None
    try:
        path = _path_without("dotnet", work)
        check(subprocess.run(["bash", "-c", "command -v dotnet"], env={"PATH": path}).returncode != 0,
              "dotnet is still on the PATH made without it")
        # The tree's own build type and warning flag, so build.sh finds it up to date.
        env = s.env({"PATH": path, "SKELVANE_BUILD_DIR": os.path.dirname(tree), "SKELVANE_JOBS": "2",
                     "SKELVANE_BUILD_TYPE": _cached(tree, "CMAKE_BUILD_TYPE"),
                     "CI": "true" if _cached(tree, "SKELVANE_WERROR") == "ON" else "",
                     "SKELVANE_SCREENSHOT": os.path.join(s.artifacts, "run-sh-newcomer.png")})
        env.pop("DISPLAY")
        home_before = _files_under(s.home)
        log = open(os.path.join(s.artifacts, "run-sh-newcomer.log"), "w+")
        proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh")], env=env, stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 240
        text = ""
        while time.time() < deadline and "virtual display" not in text:
            if proc.poll() is not None:
                log.seek(0)
                raise Failure(f"run.sh without dotnet ended with {proc.returncode}:\n{log.read()}")
            time.sleep(0.5)
            log.seek(0)
            text = log.read()
        check("virtual display" in text, f"run.sh without dotnet showed no window within 240 s:\n{text}")
        check("note: the .NET SDK (dotnet on PATH) is not installed. Only the Windows build needs it" in text,
              f"run.sh did not say what dotnet is for:\n{text}")
        client_home = re.search(r"The client's home is (\S+) for this run", text)
        check(client_home and os.path.isdir(os.path.join(client_home.group(1), "data")),
              f"run.sh named no home of the client's own:\n{text}")
        _stop(proc)
        check(not os.path.exists(client_home.group(1)), f"run.sh left {client_home.group(1)} behind")
        # The single-instance socket lives in the runtime folder, which is the session's, not a home.
        home_after = [f for f in _files_under(s.home) if not f.startswith("runtime" + os.sep)]
        check(home_after == home_before, f"run.sh wrote into the user's home: {sorted(set(home_after) - set(home_before))}")
    finally:
        if proc is not None:
            _stop(proc)
        shutil.rmtree(work, ignore_errors=True)


# A page author's first page: it asks the client its name and, answered, ends
# the client with 42 (43 for an empty answer, 44 for a refusal).
AUTHOR_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>My page</title><p>My own page.</p>
<script>
const bridge = window.__SKELVANE_BRIDGE__;
bridge.invoke("plugin:app|name").then(
  (name) => bridge.invoke("plugin:process|exit", { code: typeof name === "string" && name ? 42 : 43 }),
  () => bridge.invoke("plugin:process|exit", { code: 44 }));
</script>
"""


def test_run_script_runs_a_page_of_ones_own_and_leaves_the_home_alone(s):
    """run.sh with a page file of one's own (in a folder whose name needs quoting), no display
    and a fresh home: it serves the folder, its page's call is answered (the page then ends the
    client with 42, which run.sh ends with), and the home and the client's own are gone after."""
    work = tempfile.mkdtemp(prefix="skelvane-e2e-author-")
    proc = None
    try:
        site = os.path.join(work, "my pages")
        os.makedirs(site)
        with open(os.path.join(site, "first.html"), "w") as f:
            f.write(AUTHOR_PAGE)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = s.env({"SKELVANE_CLIENT": s.client, "HOME": home,
                     "SKELVANE_SCREENSHOT": os.path.join(s.artifacts, "run-sh-author.png")})
        for name in ("DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            env.pop(name)
        log = open(os.path.join(s.artifacts, "run-sh-author.log"), "w+")
        proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh"), os.path.join(site, "first.html")],
                                env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        try:
            code = proc.wait(120)
        except subprocess.TimeoutExpired:
            code = None
        log.seek(0)
        text = log.read()
        check(code == 42, f"run.sh on one's own page ended with {code} (42: the page's call was answered):\n{text}")
        check("the client opens http://localhost:3000/first.html" in text, f"run.sh named no page it serves:\n{text}")
        client_home = re.search(r"The client's home is (\S+) for this run", text)
        check(client_home and not os.path.exists(client_home.group(1)), f"run.sh left the client's home:\n{text}")
        check(_files_under(home) == [], f"run.sh wrote into the user's home: {_files_under(home)}")
    finally:
        if proc is not None:
            _stop(proc)
        shutil.rmtree(work, ignore_errors=True)


def test_client_without_a_display_says_why_and_leaves_the_home_alone(s):
    """The built client started by hand with no display at all ends saying that none is named,
    and has written nothing into the home by then."""
    env = s.env()
    env.pop("DISPLAY")
    before = _files_under(s.home)
    done = subprocess.run([s.client], env=env, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    check(done.returncode != 0, f"the client without a display ended with {done.returncode}")
    check("neither DISPLAY nor WAYLAND_DISPLAY is set" in done.stderr,
          f"the client did not say that no display is named:\n{done.stderr}")
    check(_files_under(s.home) == before, f"the client wrote into the home: {set(_files_under(s.home)) - set(before)}")

