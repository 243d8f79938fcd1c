"""End-to-end tests of the shell's app, path, image, menu and resources calls."""
import os
import shutil

from harness import check

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_PNG = os.path.join(HERE, "..", "platform", "image", "tests", "data", "images", "rgba8.png")


def test_shell_services_answer_a_page(s):
    """A page on the local origin gets the client's identity, path answers, decoded images and the refusals."""
    app_data = os.path.join(s.home, "data", "com.skelvane.desktop")
    os.makedirs(app_data, exist_ok=True)
    shutil.copy(FIXTURE_PNG, os.path.join(app_data, "e2e.png"))
    s.start_client("appsvc_calls.html")
    r = s.report(where=lambda r: r.get("kind") == "appsvc")
    check("failure" not in r, f"page failed: {r.get('failure')}")

    def value(key):
        check("value" in r.get(key, {}), f"{key}: {r.get(key)}")
        return r[key]["value"]

    def error(key):
        check("error" in r.get(key, {}), f"{key} did not fail: {r.get(key)}")
        return r[key]["error"]

    check(value("name") == "Skelvane", f"name {r['name']}")
    check(value("version") == "0.8.3" and value("shell_version") == "0.8.3", f"versions {r['version']} {r['shell_version']}")
    check(value("identifier") == "com.skelvane.desktop", f"identifier {r['identifier']}")
    check(value("bundle_type") == "nsis", f"bundle type {r['bundle_type']}")
    check(value("supports_multiple_windows") is True, "multiple windows")
    check("does not exist" in error("register_listener"), f"listener {r['register_listener']}")

    check(r["path_object"] == {"sep": "/", "delimiter": ":"}, f"path object {r['path_object']}")
    check(value("normalize") == "/a/c/", f"normalize {r['normalize']}")
    check(value("join") == "b/c.png", f"join {r['join']}")
    check(value("extname") == ".gz", f"extname {r['extname']}")
    check(value("is_absolute") is False, f"is_absolute {r['is_absolute']}")
    check(value("app_data") == app_data, f"appData {r['app_data']} (expected {app_data})")
    check("not available to pages" in error("home"), f"home {r['home']}")

    check(value("from_bytes_size") == {"width": 4, "height": 3}, f"canvas PNG size {r.get('from_bytes_size')}")
    check(value("from_bytes_rgba") == r["canvas"], "canvas PNG pixels differ from the canvas")
    check(isinstance(value("from_listed_bytes"), int), "bytes as a list")
    check(value("new_size") == {"width": 1, "height": 2}, f"new size {r['new_size']}")
    check(value("new_rgba") == [1, 2, 3, 4, 5, 6, 7, 8], f"new rgba {r['new_rgba']}")
    check(value("close") is None, f"close {r['close']}")
    check(error("after_close") == f"The resource id {value('made')} is invalid.", f"after close {r['after_close']}")
    check(value("from_path_size") == {"width": 37, "height": 23}, f"from_path {r.get('from_path')}")
    check("lies outside the directories pages may read" in error("from_path_outside"),
          f"outside {r['from_path_outside']}")

    check(error("menu") == "menus are not supported: the Skelvane desktop client shows no native menus",
          f"menu {r['menu']}")
    check(error("tray") == "plugin tray not found", f"tray {r['tray']}")
    check(error("menu_not_granted") == "Command plugin:menu|frobnicate not allowed by ACL",
          f"a menu name not granted {r['menu_not_granted']}")
    check(error("open_with") == "Not allowed to open url http://localhost:3000/x with firefox",
          f"open_url with a program {r['open_with']}")
    check(error("open_backslash") == "Not allowed to open url https:\\\\play.skelvane.gg\\shop",
          f"open_url with backslashes {r['open_backslash']}")
    check(r.get("presence") is True, f"window.__SKELVANE__ is {r.get('presence')!r}")


test_shell_services_answer_a_page.server_port = 3000
