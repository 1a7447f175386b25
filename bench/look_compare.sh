#!/usr/bin/env bash
# What the engine draws, before and after a change: builds REV (in a worktree
# of its own, kept under the cache for the next run) and this tree, stitches
# every shared photo set (and the bay sweep's brighter copy: each photo's
# values taken as linear light and encoded as sRGB) with both, at the photos'
# size and enlarged to a camera's, with the planar model (lens compensation on
# and off) and the tiled one (sphere), and prints per run and build: the
# status, the photos left out (indices among those stitched, then by name
# those left out for their size), the share of white pixels against the photos'
# own share, and the largest straight step in even areas (look_measure), and,
# where the tree has bench/lower_edge, the lower-edge measure. Each pair of
# pictures is written side by side (REV above, this tree below) to look at
# whole and at 100 %.
#
# Usage: bench/look_compare.sh [--factors "1 8"] [--sets "boat-row ..."]
#                              [--models "planar planar-lens-off tiled"]
#                              [--out DIR] REV
#   --factors  enlargements (default "1"); copies are made with convert
#   --sets     folders of the shared photos, and bay-sweep-brighter
#              (default: every shared set and the brighter sweep)
#   --out      where the pictures go (default: look-REV under the build folder)
# Needs ImageMagick's convert and git.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shared=${OVH_SHARED:-$root/../shared}
photos=$shared/data/photos
factors=1
sets=
models="planar planar-lens-off tiled"
out=
while (($#)); do
  case $1 in
    --factors) factors=${2:?--factors needs a list}; shift 2 ;;
    --sets) sets=${2:?--sets needs a list}; shift 2 ;;
    --models) models=${2:?--models needs a list}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    *) break ;;
  esac
done
rev=${1:?usage: look_compare.sh [--factors LIST] [--sets LIST] [--models LIST] [--out DIR] REV}
command -v convert > /dev/null || { echo "look_compare.sh: needs ImageMagick's convert" >&2; exit 3; }
[[ -d $photos ]] || { echo "look_compare.sh: no shared photos at $photos (set OVH_SHARED)" >&2; exit 3; }
for f in $factors; do
  [[ $f =~ ^[1-9][0-9]*$ ]] || { echo "look_compare.sh: a factor must be a positive whole number" >&2; exit 2; }
done
for m in $models; do
  [[ $m == planar || $m == planar-lens-off || $m == tiled ]] ||
    { echo "look_compare.sh: models are planar, planar-lens-off and tiled" >&2; exit 2; }
done
if [[ -z $sets ]]; then
  sets="$(ls "$photos") bay-sweep-brighter"
fi
sha=$(git -C "$root" rev-parse --short "$rev^{commit}")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/ovh-look
out=${out:-$root/build/default/look-$sha}
mkdir -p "$cache" "$out"

# Both builds' stitcher; the measures are this tree's, for both.
old=$cache/rev-$sha
if [[ ! -d $old ]]; then
  git -C "$root" worktree add --detach "$old" "$sha" > /dev/null
fi
(cd "$old" && cmake --preset default > /dev/null && cmake --build build/default --target stitch_bench > /dev/null)
(cd "$root" && cmake --preset default > /dev/null &&
  cmake --build build/default --target stitch_bench look_measure lower_edge > /dev/null)
old_sb=$old/build/default/bench/stitch_bench
new_sb=$root/build/default/bench/stitch_bench
measure=$root/build/default/bench/look_measure
edge=$root/build/default/bench/lower_edge

# The photos of a set at a factor, made once.
copies=$cache/copies
source_of() {  # set
  if [[ $1 == bay-sweep-brighter ]]; then
    local dir=$copies/bay-sweep-brighter
    if (($(ls "$dir" 2> /dev/null | wc -l) != $(ls "$photos/bay-sweep" | wc -l))); then
      mkdir -p "$dir"
      for f in "$photos"/bay-sweep/*.png; do
        convert "$f" -set colorspace RGB -colorspace sRGB -type TrueColor -define png:color-type=2 \
          "$dir/$(basename "$f")" &
      done
      wait
    fi
    echo "$dir"
  elif [[ $(identify -format '%[colorspace]' "$(ls -d "$photos/$1"/* | head -n 1)" 2> /dev/null) == Gray ]]; then
    # The engine takes colour photos: grey scans as colour copies.
    local dir=$copies/$1-colour
    if (($(ls "$dir" 2> /dev/null | wc -l) != $(ls "$photos/$1" | wc -l))); then
      mkdir -p "$dir"
      for f in "$photos/$1"/*; do
        convert "$f" -type TrueColor -quality 95 "$dir/$(basename "$f")"
      done
    fi
    echo "$dir"
  else
    echo "$photos/$1"
  fi
}
photos_of() {  # set factor
  local from
  from=$(source_of "$1")
  if (($2 == 1)); then
    echo "$from"
    return
  fi
  local to=$copies/$1-x$2
  if (($(ls "$to" 2> /dev/null | wc -l) != $(ls "$from" | wc -l))); then
    mkdir -p "$to"
    local n=0 f name
    for f in "$from"/*; do
      name=$(basename "$f")
      convert "$f" -resize "$(($2 * 100))%" -type TrueColor -quality 92 "$to/${name%.*}.jpg" 2> /dev/null &
      if ((++n % 4 == 0)); then wait; fi
    done
    wait
  fi
  echo "$to"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The system's ImageMagick policy refuses pictures over 16000 pixels wide: the
# copies of the larger photos at 8 times, and the results of camera-size
# photos. Our own limits, read before the system's, lift that.
mkdir -p "$tmp/magick"
cat > "$tmp/magick/policy.xml" << 'POLICY'
<policymap>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="2GP"/>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$tmp/magick
# A PNG's size from its header, whatever its size.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
# One run: prints "status left_out clipped photos step".
run() {  # stitch_bench folder factor model picture
  local sb=$1 dir=$2 factor=$3 model=$4 pic=$5 options=()
  [[ $model == tiled ]] && options=(--tiled sphere)
  [[ $model == planar-lens-off ]] && options=(--lens off)
  [[ $dir == *apartment-ring* ]] && options+=(--ring)
  rm -f "$pic"
  "$sb" "${options[@]}" --out "$pic" "$dir" > "$tmp/log" 2> "$tmp/err" || true
  local status left sized m edge_line=-
  status=$(awk '/^status:/ {print $2}' "$tmp/log")
  left=$(awk '/^unmatched:/ {$1 = ""; sub(/^ /, ""); gsub(/ /, ","); print}' "$tmp/log")
  # Photos the stitcher leaves out before stitching (another size than the
  # others), by name: a build that starts doing so must not read as equal.
  sized=$(sed -n 's|^stitch_bench: .*/\([^/]*\)\.[^./]* is .*(left out)$|\1|p' "$tmp/err" | paste -sd, -)
  [[ -n $sized ]] && left="${left:+$left,}$sized"
  if [[ -s $pic ]]; then
    m=$("$measure" --factor "$factor" --photos "$(source_of "$set")" "$pic" 2> /dev/null |
      awk '{ for (i = 1; i <= NF; ++i) { if ($i == "clipped") c = $(i + 1); if ($i == "photos") p = $(i + 1);
             if ($i == "step") s = $(i + 1) " @" $(i + 3) } print c, p, s }')
    if [[ -x $edge ]]; then
      edge_line=$("$edge" "$pic" 2> /dev/null | sed -n 's/.*lower_edge: size [^ ]* //p' | tr ' ' '_')
      edge_line=${edge_line:--}
    fi
  else
    m="- - -"
  fi
  echo "${status:-?} ${left:--} $m $edge_line"
}

printf '%-20s %-15s %4s | %-6s %-12s %7s %7s %13s | %-6s %-12s %7s %7s %13s\n' set model size \
  status left_out clipped photos step status left_out clipped photos step
for factor in $factors; do
  for set in $sets; do
    dir=$(photos_of "$set" "$factor")
    for model in $models; do
      name=$set-$model-x$factor
      read -r os ol oc op ost ostat oe < <(run "$old_sb" "$dir" "$factor" "$model" "$tmp/old.png")
      read -r ns nl nc np nst nstat ne < <(run "$new_sb" "$dir" "$factor" "$model" "$tmp/new.png")
      printf '%-20s %-15s %3sx | %-6s %-12s %7s %7s %6s%-7s | %-6s %-12s %7s %7s %6s%-7s\n' "$set" "$model" \
        "$factor" "$os" "$ol" "$oc" "$op" "$ost" "$ostat" "$ns" "$nl" "$nc" "$np" "$nst" "$nstat"
      [[ $oe == - && $ne == - ]] || echo "    lower edge: $rev ${oe//_/ } | this ${ne//_/ }"
      if [[ -s $tmp/old.png && -s $tmp/new.png ]]; then
        # Pictures of a camera's size are kept apart, to open side by side:
        # joined, they would take ImageMagick gigabytes.
        read -r w h < <(png_size "$tmp/new.png")
        if ((w * h <= 20000000)); then
          convert "$tmp/old.png" "$tmp/new.png" -background white -append -quality 92 "$out/$name.jpg"
        else
          mv "$tmp/old.png" "$out/$name-$sha.png"
          mv "$tmp/new.png" "$out/$name-this.png"
        fi
      fi
    done
  done
done
echo "pictures: $out (REV $sha above, this tree below)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
