#!/bin/sh
# Runs a command with a small file system of its own: a 4 MiB tmpfs in a private mount
# namespace, whose folder is added as the command's last argument ("" when this system gives
# no mount namespace). The mount ends with the namespace.
set -u
if [ -z "${ORVANE_IN_MOUNTNS:-}" ] && unshare -m true 2>/dev/null; then
  export ORVANE_IN_MOUNTNS=1
  exec unshare -m --propagation private sh "$0" "$@"
fi
dir=
if [ -n "${ORVANE_IN_MOUNTNS:-}" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-small.XXXXXX")
  if ! mount -t tmpfs -o size=4m orvane-small "$dir"; then
    rmdir "$dir"
    dir=
  fi
fi
"$@" "$dir"
rc=$?
if [ -n "$dir" ]; then
  umount "$dir"
  rmdir "$dir"
fi
exit $rc
