#!/usr/bin/env bash
# Plants one include of each kind in a small repository of its own and checks that
# scripts/check-includes refuses exactly the ones that break a layer, naming the file.
#
#   tests/scripts/check_includes_test.sh CHECK_INCLUDES_SCRIPT
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case FILE INCLUDE EXPECT: EXPECT is "refused" or "accepted"
case_of() {
  local file=$1 include=$2 expect=$3 repo="$work/repo"
  rm -rf "$repo"
  mkdir -p "$repo/$(dirname "$file")"
  git -C "$work" init -q repo
  printf '#include %s\n' "$include" > "$repo/$file"
  git -C "$repo" add -A
  local output status
  output=$(bash "$check" "$repo" 2>&1)
  status=$?
  if [ "$expect" = refused ]; then
    if [ $status -eq 0 ] || [[ "$output" != *"$file:1:"* ]]; then
      echo "FAIL: $file with $include should be refused with its name; status $status, output: $output"
      failures=$((failures + 1))
    fi
  elif [ $status -ne 0 ]; then
    echo "FAIL: $file with $include should be accepted; output: $output"
    failures=$((failures + 1))
  fi
}

while read -r file include expect; do
  case_of "$file" "$include" "$expect"
done <<'CASES'
common/platform/posix/fs-posix.cc <unistd.h> accepted
common/platform/win32/fs-win32.cc <windows.h> accepted
common/text.cc <unistd.h> refused
kestrel/cli/main.cc <signal.h> refused
publisher/publish.cc <sys/types.h> refused
engine/main.cc <windows.h> refused
kestrel/ui/main_window.cc <X11/Xlib.h> accepted
kestrel/ui/main_window.cc <unistd.h> refused
kestrel/ui/main_window.cc <QWidget> accepted
ui/win32/window.cc <windows.h> accepted
kestrel/win32/main_window.cc <windows.h> accepted
quillon/win32/tray.cc <windows.h> accepted
kestrel/session/win32/view.cc <windows.h> refused
ui/dialog_units.cc <windows.h> refused
quillon/core/controller.h <QObject> refused
kestrel/session/session.cc <QString> refused
kestrel/updater/updater.cc "kestrel/session/session.h" refused
kestrel/predownload/predownload.cc "kestrel/session/view.h" refused
kestrel/session/session.cc "kestrel/updater/updater.h" accepted
patch/apply.cc "common/file.h" accepted
patch/encoder.cc "kestrel/updater/updater.h" refused
publisher/publish.cc "patch/encoder.h" accepted
publisher/publish.cc "kestrel/updater/updater.h" refused
common/platform/posix/fs-posix.cc "common/platform/fs.h" accepted
common/platform/win32/registry-win32.cc "common/platform/win32/wide.h" accepted
common/platform/posix/registry-posix.cc "common/ini.h" refused
common/platform/fs.cc "common/files.h" refused
common/registry_store.cc "common/ini.h" accepted
CASES

# An empty repository holds no violation.
rm -rf "$work/repo" && git -C "$work" init -q repo
bash "$check" "$work/repo" > /dev/null || { echo "FAIL: an empty repository is refused"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "all cases as expected"
exit $((failures > 0))
