# Sourced by benchmark scripts: start_program PROG starts the program
# unattended without windows, its folders in a fresh temporary one, on a
# free port, and waits until it answers. Sets port and ppid; the program and
# its folder go when the script exits.
start_program() {
  port=$(/usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
  local home
  home=$(mktemp -d)
  ZQUILL_FILES_TEST_PORT=$port ZQUILL_FILES_TEST_NOWINDOW=1 TMPDIR=$home XDG_STATE_HOME=$home/state \
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$1" >/dev/null 2>&1 &
  ppid=$!
  trap "kill $ppid 2>/dev/null; rm -rf '$home'" EXIT
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$port/ping" && break; sleep 0.1; done
}
