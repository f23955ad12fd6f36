#!/bin/sh
# Runs a test program in a mount namespace of its own with an empty /tmp, so that what its
# rows plant in /tmp, as another user of the computer could, no other program sees, and
# nothing another program keeps there is in their way.
#   private_tmp.sh <program> [arguments...]
if ! unshare --mount true 2>/dev/null; then
  echo "skipped: no mount namespace of its own here (root can make one)"
  exit 77
fi
exec unshare --mount sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && VESTLA_PRIVATE_TMP=1 exec "$@"' sh "$@"
