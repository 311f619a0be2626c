"""Drives the real Kelvara window over the accessibility bus, as a screen reader sees it.

Usage: window_access_check.py SCRATCH. The window must be starting on the display, over
a folder pair whose data check would take hours (Check Data on). Reads the names of the
boxes, starts the verification with Space on Verify, checks that the focus is on Stop
during the run, stops it with Space and checks that the focus is back on Verify; then
unticks Check Data, runs again to the end and reads the status box's description.
Exit status 0 when everything holds, 1 with the failures on standard error.
"""
import subprocess
import sys
import time

import pyatspi

TITLE = "Kelvara - Verify File or Folder"
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def wait_for(what, probe, seconds=20):
    """Polls `probe` until it gives something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # an object that went away while it was read
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)
    return None


def main_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for window in app:
            if window is not None and window.name == TITLE:
                return window
    return None


def find(window, name, role=None):
    return pyatspi.findDescendant(
        window, lambda o: o is not None and o.name == name and (role is None or o.getRole() == role))


def focused(window):
    found = pyatspi.findDescendant(
        window, lambda o: o is not None and o.getState().contains(pyatspi.STATE_FOCUSED))
    return found.name if found else None


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


window = wait_for("the main window on the accessibility bus", main_window)
if window is None:
    sys.exit(1)

for name, role in [("First path", pyatspi.ROLE_TEXT), ("Second path", pyatspi.ROLE_TEXT),
                   ("Status", pyatspi.ROLE_TEXT), ("Progress", pyatspi.ROLE_PROGRESS_BAR)]:
    found = find(window, name)
    if found is None:
        fail("no object named %r" % name)
    elif found.getRole() != role:
        fail("%r is a %s" % (name, found.getRoleName()))
group = find(window, "Verify", pyatspi.ROLE_PANEL) or find(window, "Verify", pyatspi.ROLE_GROUPING)
if group is None or find(group, "Folder") is None or find(group, "Single File") is None:
    fail("the mode buttons are not in the group \"Verify\"")

verify = find(window, "Verify", pyatspi.ROLE_PUSH_BUTTON)
stop = find(window, "Stop", pyatspi.ROLE_PUSH_BUTTON)
status = find(window, "Status")
check_data = find(window, "Check Data")
if not (verify and stop and status and check_data):
    fail("the buttons or the status box are missing")
    sys.exit(1)

# Space on Verify starts the run; the focus goes to Stop.
verify.queryComponent().grabFocus()
wait_for("the focus on Verify", lambda: focused(window) == "Verify")
key("space")
wait_for("the run to start (Stop enabled)", lambda: stop.getState().contains(pyatspi.STATE_ENABLED))
if wait_for("the focus on Stop during the run", lambda: focused(window) == "Stop", 5) is None:
    fail("during the run the focus is on %r" % focused(window))

# Space again stops it; the focus comes back to Verify, and the window stays open.
key("space")
wait_for("the run to end (Verify enabled)", lambda: verify.getState().contains(pyatspi.STATE_ENABLED))
if wait_for("the focus back on Verify", lambda: focused(window) == "Verify", 5) is None:
    fail("after the run the focus is on %r" % focused(window))
if main_window() is None:
    fail("the window closed")

# Without Check Data the run ends by itself; the outcome is in the box's description.
check_data.queryAction().doAction(0)
wait_for("Check Data unticked", lambda: not check_data.getState().contains(pyatspi.STATE_CHECKED))
verify.queryComponent().grabFocus()
wait_for("the focus on Verify", lambda: focused(window) == "Verify")
key("space")
wait_for("the description of a match", lambda: status.description == "Both sides match")
wait_for("the focus back on Verify after a run to its end",
         lambda: focused(window) == "Verify" and verify.getState().contains(pyatspi.STATE_ENABLED))

print("status box: %r, %d characters; focus: %r" %
      (status.description, status.queryText().characterCount, focused(window)))
sys.exit(1 if failures else 0)
