#!/bin/bash
# Every frame of a 30-page film (1920 x 1080, 3 s a page, 30 fps: 2,700
# frames) composed into BGRA without encoding, ours against ffmpeg's xfade
# for the same frames, process start included: wall time and peak memory,
# on every core and on one. Then ours at 10 pages for the memory, and the
# one-core milliseconds per frame of every transition and build.
#
#   bench/video_speed.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
build=${1:-build/release}
command -v ffmpeg >/dev/null || apt-get install -y ffmpeg
[ -x /usr/bin/time ] || apt-get install -y time
ours="$build/bench/bench_video_frames"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=1 -frames:v 30 "$work/page_%02d.png"
pages=("$work"/page_*.png)

# ffmpeg's xfade chain over the first N pages, as a script of its own so
# that time(1) measures the ffmpeg process.
cat > "$work/xfade.sh" <<'SCRIPT'
#!/bin/bash
name=$1 n=$2 work=$3
shift 3
args=() filter="" last="0"
for ((i = 0; i < n; i++)); do
  d=3.8
  [ $i -eq 0 ] && d=3
  args+=(-loop 1 -framerate 30 -t $d -i "$(printf '%s/page_%02d.png' "$work" $((i + 1)))")
done
for ((i = 1; i < n; i++)); do
  off=$(echo "3 * $i - 0.8" | bc)
  filter+="[$last][$i]xfade=transition=$name:duration=0.8:offset=$off[v$i];"
  last="v$i"
done
filter+="[$last]format=bgra[out]"
exec ffmpeg -nostdin -loglevel error "$@" "${args[@]}" -filter_complex "$filter" -map "[out]" -f null -
SCRIPT
chmod +x "$work/xfade.sh"

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" > "$work/out" 2>&1 || { cat "$work/out"; return 1; }
  read -r secs kb < "$work/t"
  printf '%-40s %7.2f s %8d MB  %s\n' "$label" "$secs" $((kb / 1024)) "$(head -c 60 "$work/out" | tr '\n' ' ')"
}

echo "cores: $(nproc)"
for pair in fade:fade slide:slideleft wipe:wipeleft circle:circleopen; do
  ourName=${pair%%:*} theirs=${pair##*:}
  measure "ours $ourName 30 pages, every core" "$ours" "$ourName" 3 "${pages[@]}"
  measure "ours $ourName 30 pages, one core" "$ours" --one-core "$ourName" 3 "${pages[@]}"
  measure "ffmpeg xfade $theirs 30 pages" "$work/xfade.sh" "$theirs" 30 "$work"
  measure "ffmpeg xfade $theirs 30 pages, 1 thread" "$work/xfade.sh" "$theirs" 30 "$work" -filter_complex_threads 1 -filter_threads 1
done
measure "ours fade 10 pages, every core" "$ours" fade 3 "${pages[@]:0:10}"
measure "ffmpeg xfade fade 10 pages" "$work/xfade.sh" fade 10 "$work"
"$ours" --per-step "${pages[0]}" "${pages[1]}"
