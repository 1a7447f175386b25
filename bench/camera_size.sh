#!/usr/bin/env bash
# The engine at the size a camera makes: makes copies of three shared sets
# enlarged as a camera's photos are large (apartment-ring eight times, 12
# photos of 4800 x 3184; boat-row ten times, 6 photos of 6000 x 4000;
# bay-sweep eight times, 56 photos of 2048 x 1536, a long sweep at two zooms)
# in a temporary folder, as 24-bit JPEG files, then stitches each with the
# planar model, the tiled model (sphere) and OpenCV's stitcher, one after the
# other, each writing its result, and prints per run the photos placed, wall
# seconds, CPU seconds (user + system) and peak memory, with the load.
#
# Usage: bench/camera_size.sh [-n RUNS] [--keep DIR] STITCH_BENCH
#   RUNS  runs per set and program (default 1); the figures are medians
#   DIR   make (or reuse) the enlarged copies there and keep them
# Needs ImageMagick's convert; the peer is built by the shared compare script
# (../shared/peers/compare.sh, or $OVH_SHARED/peers/compare.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${OVH_SHARED:-$root/../shared}
runs=1
keep=
while (($#)); do
  case $1 in
    -n) runs=${2:?-n needs a number}; shift 2 ;;
    --keep) keep=${2:?--keep needs a folder}; shift 2 ;;
    *) break ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "camera_size.sh: -n wants a positive whole number" >&2; exit 2; }
sb=${1:?usage: camera_size.sh [-n RUNS] [--keep DIR] STITCH_BENCH}
sb=$(cd "$(dirname "$sb")" && pwd)/$(basename "$sb")
command -v convert > /dev/null || { echo "camera_size.sh: needs ImageMagick's convert" >&2; exit 3; }
compare=$shared/peers/compare.sh
photos=$shared/data/photos
peer=${XDG_CACHE_HOME:-$HOME/.cache}/ovh-peers/cv_stitch
if [[ ! -x $peer ]]; then
  [[ -x $compare ]] || { echo "camera_size.sh: no compare script at $compare (set OVH_SHARED)" >&2; exit 3; }
  "$compare" -n 1 "$sb" "$photos/boat-row" > /dev/null
fi
[[ -x $peer ]] || { echo "camera_size.sh: the compare script left no peer at $peer" >&2; exit 3; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copies=${keep:-$tmp/copies}
# set:percent:planar options
jobs=("apartment-ring:800:--ring" "boat-row:1000:" "bay-sweep:800:")
for job in "${jobs[@]}"; do
  IFS=: read -r set percent _ <<< "$job"
  dir=$copies/$set-x$((percent / 100))
  [[ -d $dir ]] && (($(ls "$dir" | wc -l) == $(ls "$photos/$set" | wc -l))) && continue
  mkdir -p "$dir"
  # JPEG and PNG photos alike become 24-bit JPEG copies (a grey picture
  # would otherwise be written as an 8-bit one, which the engines refuse).
  for f in "$photos/$set"/*.jpg "$photos/$set"/*.png; do
    [[ -e $f ]] || continue
    name=$(basename "$f")
    convert "$f" -resize "$percent%" -type TrueColor -quality 92 "$dir/${name%.*}.jpg" 2> /dev/null &
  done
  wait
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# One program on one folder, RUNS times: "placed wall cpu peak_mb" (medians).
measure() {
  local placed=$1; shift
  : > "$tmp/w"; : > "$tmp/c"; : > "$tmp/m"
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" > "$tmp/log" 2>&1 || true
    # A failing run's first line says so; the figures are the last.
    read -r wall user sys kb < <(tail -n 1 "$tmp/time")
    echo "$wall" >> "$tmp/w"
    echo "$user + $sys" | bc >> "$tmp/c"
    echo "$((kb / 1024))" >> "$tmp/m"
  done
  echo "$("$placed" "$tmp/log") $(median < "$tmp/w") $(median < "$tmp/c") $(median < "$tmp/m")"
}
# Photos placed, from the last log.
ours_placed() {
  local status unmatched
  status=$(awk '/^status:/ {print $2}' "$1")
  unmatched=$(awk '/^unmatched:/ {print NF - 1}' "$1")
  [[ $status == 1 ]] || { echo "0(status ${status:-?})"; return; }
  echo "$((count - ${unmatched:-0}))/$count"
}
peer_placed() {
  local used
  used=$(grep -o 'used=[0-9]* status=0' "$1" | grep -o 'used=[0-9]*' | cut -d= -f2 || true)
  echo "${used:-0}/$count"
}

printf '%-20s %-14s %8s %8s %8s %8s\n' set program placed wall_s cpu_s peak_mb
for job in "${jobs[@]}"; do
  IFS=: read -r set percent planar <<< "$job"
  dir=$copies/$set-x$((percent / 100))
  count=$(ls "$dir" | wc -l)
  read -r p w c m <<< "$(measure ours_placed "$sb" $planar --out "$tmp/planar.jpg" "$dir")"
  printf '%-20s %-14s %8s %8s %8s %8s\n' "$(basename "$dir")" planar "$p" "$w" "$c" "$m"
  read -r p w c m <<< "$(measure ours_placed "$sb" --tiled sphere --out "$tmp/tiled.jpg" "$dir")"
  printf '%-20s %-14s %8s %8s %8s %8s\n' "$(basename "$dir")" "tiled sphere" "$p" "$w" "$c" "$m"
  read -r p w c m <<< "$(measure peer_placed "$peer" "$dir" "$tmp/peer.jpg")"
  printf '%-20s %-14s %8s %8s %8s %8s\n' "$(basename "$dir")" opencv "$p" "$w" "$c" "$m"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), runs: $runs"
