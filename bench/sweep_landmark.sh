#!/usr/bin/env bash
# The bay sweep at the sizes of a camera's photos, and its brighter copy:
# makes copies of the shared bay-sweep photos enlarged 8 and 20 times (56
# photos of 2048 x 1536 and of 5120 x 3840) as 24-bit JPEG files, and the
# same of a brighter copy (each photo's values taken as linear light and
# encoded as sRGB), then stitches each with the planar model, with the
# planar model as the application starts (lens compensation off) and with
# the tiled model (sphere), and prints per run the build status, the photos
# left out, the result's size,
# wall seconds, peak memory and how often landmark_count finds Sugarloaf in
# the result (peaks from its low score), with the best score and its verdict
# (once: found once and clean), and beside it the result's lower edge
# (lower_edge, see LowerEdge.h): the deepest gap of empty canvas between the
# lowest covered rows and the picture's lower side, and the deepest notch
# cut into the edge below its neighbours' level, each as a share of the
# picture's height. A brighter run searches for the landmark cut from the
# brighter copy of its photo. A planar run also prints which photos the
# arrangement moved against the same model's build of the photos at their own
# size (placement_compare, see PlacementCompare.h): a photo drawn wider or
# narrower than its place there, or off the place its neighbours' shift
# gives it ("-": none moved; at factor 1 and for the tiled model nothing is
# compared). The exit status is 1 when a planar run moved a photo or its
# placements could not be compared ("?"), naming the runs on the last line.
#
# Runs of photos enlarged 20 times (a planar build peaks at about 6 GB) hold
# /tmp/bigrun.lock, so that two such runs never overlap.
#
# Usage: bench/sweep_landmark.sh [--keep DIR] [--results DIR] [--factors "8 20"]
#                                [--sets "plain brighter"]
#                                [--models "planar planar-lens-off tiled"]
#                                STITCH_BENCH [LANDMARK_COUNT [LOWER_EDGE [PLACEMENT_COMPARE]]]
#   --keep DIR      make (or reuse) the copies there and keep them
#   --results DIR   keep every result there, as <set>-<model>-x<factor>.jpg, to look at
#   LANDMARK_COUNT  default: landmark_count beside STITCH_BENCH
#   LOWER_EDGE      default: lower_edge beside STITCH_BENCH
#   PLACEMENT_COMPARE  default: placement_compare beside STITCH_BENCH
# Needs ImageMagick's convert.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${OVH_SHARED:-$root/../shared}
keep=
results=
factors="8 20"
sets="plain brighter"
models="planar planar-lens-off tiled"
while (($#)); do
  case $1 in
    --keep) keep=${2:?--keep needs a folder}; shift 2 ;;
    --results) results=${2:?--results needs a folder}; shift 2 ;;
    --factors) factors=${2:?--factors needs a list}; shift 2 ;;
    --sets) sets=${2:?--sets needs a list}; shift 2 ;;
    --models) models=${2:?--models needs a list}; shift 2 ;;
    *) break ;;
  esac
done
usage="usage: sweep_landmark.sh [--keep DIR] [--results DIR] [--factors LIST] [--sets LIST] [--models LIST] STITCH_BENCH [LANDMARK_COUNT [LOWER_EDGE [PLACEMENT_COMPARE]]]"
sb=${1:?$usage}
lc=${2:-$(dirname "$sb")/landmark_count}
le=${3:-$(dirname "$sb")/lower_edge}
pc=${4:-$(dirname "$sb")/placement_compare}
[[ -x $sb ]] || { echo "sweep_landmark.sh: no stitch_bench at $sb" >&2; exit 2; }
[[ -x $lc ]] || { echo "sweep_landmark.sh: no landmark_count at $lc" >&2; exit 2; }
[[ -x $le ]] || { echo "sweep_landmark.sh: no lower_edge at $le" >&2; exit 2; }
[[ -x $pc ]] || { echo "sweep_landmark.sh: no placement_compare at $pc" >&2; exit 2; }
for f in $factors; do
  [[ $f =~ ^[1-9][0-9]*$ ]] || { echo "sweep_landmark.sh: a factor must be a positive whole number" >&2; exit 2; }
done
for s in $sets; do
  [[ $s == plain || $s == brighter ]] || { echo "sweep_landmark.sh: sets are plain and brighter" >&2; exit 2; }
done
for m in $models; do
  [[ $m == planar || $m == planar-lens-off || $m == tiled ]] ||
    { echo "sweep_landmark.sh: models are planar, planar-lens-off and tiled" >&2; exit 2; }
done
command -v convert > /dev/null || { echo "sweep_landmark.sh: needs ImageMagick's convert" >&2; exit 3; }
photos=$shared/data/photos/bay-sweep
[[ -d $photos ]] || { echo "sweep_landmark.sh: no bay sweep at $photos (set OVH_SHARED)" >&2; exit 3; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copies=${keep:-$tmp/copies}
mkdir -p "$copies"
[[ -z $results ]] || mkdir -p "$results"

# The brighter copy at the photos' own size, as PNG files.
brighter=$copies/bay-sweep-brighter
if (($(ls "$brighter" 2> /dev/null | wc -l) != $(ls "$photos" | wc -l))); then
  mkdir -p "$brighter"
  for f in "$photos"/*.png; do
    convert "$f" -set colorspace RGB -colorspace sRGB -type TrueColor -define png:color-type=2 \
      "$brighter/$(basename "$f")" &
  done
  wait
fi

# Enlarged copies, a few photos at a time (a 20-times copy takes about 200 MB
# of memory in convert).
enlarge() {
  local from=$1 to=$2 factor=$3
  (($(ls "$to" 2> /dev/null | wc -l) == $(ls "$from" | wc -l))) && return
  mkdir -p "$to"
  local n=0 f name
  for f in "$from"/*.png; do
    name=$(basename "$f")
    convert "$f" -resize "$((factor * 100))%" -type TrueColor -quality 92 "$to/${name%.*}.jpg" &
    if ((++n % 4 == 0)); then wait; fi
  done
  wait
}

# A run holds the lock when its photos are enlarged 20 times or more.
locked() {
  if (($1 >= 20)); then
    shift
    flock /tmp/bigrun.lock "$@"
  else
    shift
    "$@"
  fi
}

# The placements of a set's photos at their own size under a model (a
# build only), made once.
placements_at_own_size() {
  local set=$1 model=$2 from=$3
  shift 3
  local file=$tmp/placements-$set-$model.txt
  if [[ ! -s $file ]]; then
    enlarge "$from" "$copies/bay-sweep-$set-x1" 1
    "$sb" "$@" --no-render --placements "$copies/bay-sweep-$set-x1" > "$file" 2> /dev/null || true
  fi
  echo "$file"
}

failed=()
printf '%-9s %-15s %4s %6s %-14s %13s %7s %8s %6s %6s %-8s %6s %6s %s\n' set model size status left_out result wall_s \
  peak_mb found best verdict gap% notch% moved
for factor in $factors; do
  for set in $sets; do
    if [[ $set == plain ]]; then from=$photos; else from=$brighter; fi
    dir=$copies/bay-sweep-$set-x$factor
    enlarge "$from" "$dir" "$factor"
    for model in $models; do
      options=()
      [[ $model == tiled ]] && options=(--tiled sphere)
      [[ $model == planar-lens-off ]] && options=(--model 2 --lens off)
      placements=()
      [[ $model == tiled ]] || placements=(--placements)
      out=$tmp/result.jpg
      rm -f "$out"
      locked "$factor" /usr/bin/time -f '%e %M' -o "$tmp/time" "$sb" "${options[@]}" "${placements[@]}" --out "$out" \
        "$dir" > "$tmp/log" 2> "$tmp/err" || true
      status=$(awk '/^status:/ {print $2}' "$tmp/log")
      size=$(awk '/^size:/ {print $2}' "$tmp/log")
      left=$(awk '/^unmatched:/ {$1 = ""; sub(/^ /, ""); gsub(/ /, ","); print}' "$tmp/log")
      peak=$(awk '/^peak_rss_mb:/ {print $2}' "$tmp/log")
      read -r wall kb < <(tail -n 1 "$tmp/time")
      [[ -n $peak ]] || peak=$((kb / 1024))
      found=- best=- verdict=- gap=- notch=-
      if [[ -s $out ]]; then
        locked "$factor" "$lc" --factor "$factor" --photo "$from/bay-51.png" "$out" > "$tmp/count" 2>&1 || true
        read -r found best verdict < <(awk '/ verdict / {
          for (i = 1; i <= NF; ++i) { if ($i == "found") f = $(i + 1); if ($i == "best") b = $(i + 1); if ($i == "verdict") v = $(i + 1) }
          print f, b, v }' "$tmp/count")
        read -r gap notch < <("$le" "$out" 2> /dev/null | awk '{
          for (i = 1; i <= NF; ++i) { if ($i == "gap" && g == "") g = $(i + 2); if ($i == "notch" && n == "") n = $(i + 2) }
          gsub(/[()%]/, "", g); gsub(/[()%]/, "", n); print g, n }') || true
      fi
      moved=-
      if [[ $model != tiled ]] && ((factor != 1)); then
        base=$(placements_at_own_size "$set" "$model" "$from" "${options[@]}")
        moved=$("$pc" "$base" "$tmp/log" 2> /dev/null | awk '{ for (i = 1; i <= NF; ++i) if ($i == "moved") print $(i + 1) }') || true
        [[ -n $moved ]] || moved=?
        [[ $moved == - ]] || failed+=("$set-$model-x$factor")
      fi
      printf '%-9s %-15s %3sx %6s %-14s %13s %7s %8s %6s %6s %-8s %6s %6s %s\n' "$set" "$model" "$factor" \
        "${status:-?}" "${left:--}" "${size:--}" "$wall" "$peak" "${found:--}" "${best:--}" "${verdict:--}" \
        "${gap:--}" "${notch:--}" "$moved"
      if [[ -n $results && -s $out ]]; then
        mv "$out" "$results/$set-$model-x$factor.jpg"
      fi
      rm -f "$out"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
if ((${#failed[@]})); then
  echo "moved against the photos at their own size: ${failed[*]}"
  exit 1
fi
