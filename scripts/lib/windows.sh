# shellcheck shell=bash
# Finding the updater's windows on an X display with xdotool, for the
# scripts that press them; sourced. Where they are pressed comes from
# tests/support/windowgeometry.env, which the tests use too (and check
# against the real widgets): WINDOW_WIDTH, PROGRESS_HEIGHT, DIALOG_HEIGHT,
# ACCEPT_X/Y and CLOSE_X/Y, in pixels relative to a window's top left.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../../tests/support/windowgeometry.env
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/windowgeometry.env"

# The ids of the visible windows titled "Form1" (both of the updater's).
visible_forms() {
  xdotool search --onlyvisible --name '^Form1$' 2>/dev/null || true
}

# The id of the visible "Form1" window that is $1 pixels high (the dialog
# is DIALOG_HEIGHT, the progress window PROGRESS_HEIGHT); nothing when
# there is none.
form_of_height() {
  local window
  for window in $(visible_forms); do
    if xdotool getwindowgeometry --shell "$window" | grep -qx "HEIGHT=$1"; then
      echo "$window"
      return 0
    fi
  done
}
