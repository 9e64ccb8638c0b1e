#!/usr/bin/env bash
# Runs a command with its own X display, D-Bus session and unlocked
# gnome-keyring, so tests never touch the user's desktop or keyring.
set -euo pipefail
if [ -z "${ZQ_IN_SESSION:-}" ]; then
  export ZQ_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
runtime=$(mktemp -d /tmp/zq-session.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
# A private display number, so parallel sessions never meet.
disp=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then disp=":$n"; break; fi
done
Xvfb "$disp" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY="$disp"
# Services the bus starts (the accessibility bus, say) see this session too.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
# A login keyring of its own in the session folder, created and unlocked
# with a throw-away password (an empty one makes the daemon prompt, and
# nothing can answer a prompt here). The daemon leaves with the bus.
mkdir -p "$runtime/share"
printf 'zq-session' | XDG_DATA_HOME="$runtime/share" \
  gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1 || true
for _ in $(seq 1 50); do
  [ -e "$runtime/share/keyrings/login.keyring" ] && break
  sleep 0.1
done
cleanup() { kill "$xpid" 2>/dev/null || true; rm -rf "$runtime"; }
trap cleanup EXIT
set +e
"$@"
rc=$?
exit $rc
