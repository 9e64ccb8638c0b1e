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
# The display ends last: first the programs of this session still running
# (a clipboard owner such as xclip, the accessibility bus; known by this
# session's own runtime folder in their environment), so that none of them
# reports that the display went away.
endClients() {
  local pids=() f p
  for f in $(grep -lzx "XDG_RUNTIME_DIR=$runtime" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    [ "$p" = "$$" ] || [ "$p" = "$xpid" ] || pids+=("$p")
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  local st left
  for _ in $(seq 1 30); do
    left=0
    for p in "${pids[@]}"; do
      st=$(cat "/proc/$p/stat" 2>/dev/null) || continue
      st=${st##*) }
      [ "${st:0:1}" = Z ] || left=1  # a zombie has ended
    done
    [ $left = 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}
cleanup() {
  endClients
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
set +e
"$@"
rc=$?
exit $rc
