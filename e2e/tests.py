"""End-to-end tests of the Linux client; each takes a harness Session."""
import os

from harness import check


def test_main_window_reports_user_agent(s):
    """main is a frameless 960 x 580 window whose page sees the client's user agent."""
    s.start_client("report_user_agent.html")
    report = s.report(where=lambda r: r.get("kind") == "user-agent")
    check(report["userAgent"] == "SkelvaneDesktop/1.0", f"user agent {report['userAgent']!r}")
    wid = s.find_window("Skelvane")
    g = s.geometry(wid)
    check((g["width"], g["height"]) == (960, 580), f"window is {g['width']} x {g['height']}")
    hints = s.property(wid, "_MOTIF_WM_HINTS")
    # flags, functions, decorations, ...: decorations 0 means no native frame.
    fields = [f.strip() for f in hints.split("=", 1)[-1].split(",")]
    check(len(fields) >= 3 and fields[2] == "0x0", f"window is decorated: {hints}")
    s.screenshot(os.path.join(s.artifacts, "main_window.png"))
