"""Drives the real Kelvara window over the accessibility bus, as a screen reader sees it.

Usage: window_access_check.py SCRATCH. The window must be starting on the display, over
a folder pair whose data check takes minutes (Check Data on), with SCRATCH/one/sub/file1
beside it. Reads the names of the boxes and their order; opens the menus with F10 and
Alt+H, the window's own menu with Shift+F10, and Help with F1 and with the menu item's
action, which must answer before the box closes; starts the verification with Space on Verify, checks that the focus is on Stop
during the run and that the progress bar's value moves a few times a second, stops it
with Space and checks that the focus is back on Verify; unticks Check Data, runs again to
the end, reads the status box's description and finds the outcome's notification; checks
that a run refused before it starts is announced as aborted, not as differences; then picks
a file by typing its path in the file dialog and checks that the window is active
with the focus where it was.
Exit status 0 when everything holds, 1 with the failures on standard error.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TITLE = "Kelvara - Verify File or Folder"
failures = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    failures.append(message)


def pump(seconds=0.0):
    """Delivers the events that have arrived, for `seconds` at least."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= deadline:
            return
        time.sleep(0.02)


def wait_for(what, probe, seconds=20):
    """Polls `probe` until it gives something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pump()
        try:
            found = probe()
        except Exception:  # an object that went away while it was read
            found = None
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)
    return None


def top_window(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for window in app:
            if window is not None and window.name == title:
                return window
    return None


def main_window():
    return top_window(TITLE)


def find(window, name, role=None):
    return pyatspi.findDescendant(
        window, lambda o: o is not None and o.name == name and (role is None or o.getRole() == role))


def focused(window):
    found = pyatspi.findDescendant(
        window, lambda o: o is not None and o.getState().contains(pyatspi.STATE_FOCUSED))
    return found.name if found else None


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)


def showing(obj):
    return obj is not None and obj.getState().contains(pyatspi.STATE_SHOWING)


def help_opens_and_closes(how):
    """Waits for the Help window, closes it with Escape and waits for the focus to be back."""
    if wait_for("Help by " + how, lambda: top_window("Help on Kelvara")) is None:
        return
    key("Escape")
    wait_for("Help to close after " + how, lambda: top_window("Help on Kelvara") is None)
    wait_for("the focus back in the window after Help", lambda: focused(window))



window = wait_for("the main window on the accessibility bus", main_window)
if window is None:
    sys.exit(1)

# The controls in the order they are read: top to bottom, left to right.
order = [c.name for c in window if c is not None and c.name]
expected = ["What to verify", "Check Data", "Compare permissions, owners and links",
            "Select 1", "First path", "Select 2",
            "Second path", "Status", "Progress", "Verify", "Stop", "Exit"]
if order != expected:
    fail("accessible order %r" % order)

for name, role in [("First path", pyatspi.ROLE_TEXT), ("Second path", pyatspi.ROLE_TEXT),
                   ("Status", pyatspi.ROLE_TEXT), ("Progress", pyatspi.ROLE_PROGRESS_BAR)]:
    found = find(window, name)
    if found is None:
        fail("no object named %r" % name)
    elif found.getRole() != role:
        fail("%r is a %s" % (name, found.getRoleName()))
group = find(window, "What to verify")
if group is None or find(group, "Folder") is None or find(group, "Single File") is None:
    fail("the mode buttons are not in the group \"What to verify\"")

# The menus by keyboard: F10 opens the first, Alt+H the Help menu.
menu_bar = pyatspi.findDescendant(window, lambda o: o is not None and o.getRole() == pyatspi.ROLE_MENU_BAR)
file_menu, help_menu = find(menu_bar, "File"), find(menu_bar, "Help")
key("F10")
wait_for("the File menu by F10", lambda: showing(find(file_menu, "Exit")))
key("Escape", "Escape")
wait_for("the File menu to close", lambda: not showing(find(file_menu, "Exit")))
key("alt+h")
wait_for("the Help menu by Alt+H", lambda: showing(find(help_menu, "About Kelvara...")))
key("Escape", "Escape")
wait_for("the Help menu to close", lambda: not showing(find(help_menu, "About Kelvara...")))

# Shift+F10 on a button opens the window's own menu, as the Menu key does. A popup menu is
# no child of the application: it is seen as it appears.
popups = []
def on_popup(event):
    try:
        if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_POPUP_MENU:
            popups.append([item.name for item in event.source if item is not None])
    except Exception:
        pass
pyatspi.Registry.registerEventListener(on_popup, "object:state-changed:showing")
find(window, "Exit", pyatspi.ROLE_PUSH_BUTTON).queryComponent().grabFocus()
wait_for("the focus on Exit", lambda: focused(window) == "Exit")
key("shift+F10")
if wait_for("the window's menu by Shift+F10", lambda: popups):
    if "Close" not in popups[0]:
        fail("Shift+F10 opened a menu of %r" % popups[0])
key("Escape")
pump(0.5)
pyatspi.Registry.deregisterEventListener(on_popup, "object:state-changed:showing")
if main_window() is None:
    fail("Escape from the window's menu closed the window")

# F1 opens Help; so does the menu item's action, which answers before Help is closed.
key("F1")
help_opens_and_closes("F1")
item = find(help_menu, "Help on Kelvara")
started = time.monotonic()
item.queryAction().doAction(0)
waited = time.monotonic() - started
if waited > 1.0:
    fail("the menu item's action answered after %.1f s, when its box had closed" % waited)
help_opens_and_closes("the menu item's action")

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

# While the data is compared the progress bar's value moves, a few times a second at most
# (the bar is drawn every 50 ms; each change of the value is what the bridge tells screen
# readers of). Read every 20 ms for 4 s.
progress = find(window, "Progress").queryValue()
seen = [progress.currentValue]
deadline = time.monotonic() + 4
while time.monotonic() < deadline:
    value = progress.currentValue
    if value != seen[-1]:
        seen.append(value)
    time.sleep(0.02)
if len(seen) < 2:
    fail("the progress bar's value did not move during the data check")
elif len(seen) - 1 > 4 * 5:
    fail("the progress bar's value changed %d times in 4 s" % (len(seen) - 1))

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
# The outcome is announced: a notification in the outcome's words appears (the bridge sends
# its appearing as object:state-changed:showing, which screen readers speak unasked).
wait_for("the outcome's notification",
         lambda: showing(find(window, "Both sides match", pyatspi.ROLE_NOTIFICATION)))

# A file picked by typing its path, the completer open, and Return: the window is active
# again, with the focus on Select 1, where the keys go on from.
find(window, "Single File").queryAction().doAction(0)
wait_for("single-file mode", lambda: find(window, "Single File").getState().contains(pyatspi.STATE_CHECKED))
# A run refused before it starts (no first file) is not announced as differences.
verify.queryComponent().grabFocus()
wait_for("the focus on Verify", lambda: focused(window) == "Verify")
key("space")
wait_for("the description of a refused run", lambda: status.description == "Verify aborted")
wait_for("the refusal's notification",
         lambda: showing(find(window, "Verify aborted", pyatspi.ROLE_NOTIFICATION)))
if find(window, "Differences found") is not None:
    fail("a refused run is announced as \"Differences found\"")

select1 = find(window, "Select 1")
select1.queryComponent().grabFocus()
wait_for("the focus on Select 1", lambda: focused(window) == "Select 1")
key("space")
if wait_for("the file dialog", lambda: top_window("Select File One")):
    picked = sys.argv[1] + "/one/sub/file1"
    subprocess.run(["xdotool", "type", "--delay", "20", picked], check=True)
    pump(0.5)
    key("Return")
    wait_for("the file dialog to close", lambda: top_window("Select File One") is None)
    wait_for("the window active again", lambda: window.getState().contains(pyatspi.STATE_ACTIVE))
    if wait_for("the focus back on Select 1", lambda: focused(window) == "Select 1", 5) is None:
        fail("after the file dialog the focus is on %r" % focused(window))
    key("Tab")
    wait_for("Tab from Select 1 to the first path", lambda: focused(window) == "First path")
    path = find(window, "First path").queryText()
    if path.getText(0, -1) != picked:
        fail("the first path is %r" % path.getText(0, -1))

print("status box: %r, %d characters; focus: %r" %
      (status.description, status.queryText().characterCount, focused(window)))
sys.exit(1 if failures else 0)
