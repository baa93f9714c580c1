#!/usr/bin/env bash
# Runs the benchmarks and the whole-process comparisons against the peers, side by side, and
# prints the ratios (ours / theirs: below 1.0 means we are faster).
#   bash bench/compare.sh            everything
#   RUNS=5 bash bench/compare.sh     fewer hyperfine runs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/setup.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${JOBS:-2}" --target kelvaro kelvaro_bench >/dev/null
kelvaro="$root/build/kelvaro"
corpus=$(sed -n 's/^KELVARO_CORPUS_DIR:PATH=//p' build/CMakeCache.txt)
runs=${RUNS:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$corpus/photos/42_IndexError.jpg" P.jpg
djpeg -bmp -outfile P.bmp P.jpg
cp "$corpus/png-derived/E-P3_12MP_pil_default.png" P.png
printf 'fixtures: P.jpg %s, P.bmp %s, P.png %s\n' "$(identify -format %wx%h P.jpg)" \
  "$(identify -format %wx%h P.bmp)" "$(identify -format %wx%h P.png)"

# Medians in seconds of each command, from hyperfine's JSON.
compare() {
  local title=$1
  shift
  hyperfine -N --warmup 1 --runs "$runs" --export-json result.json "$@" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs "$runs" --export-json result.json "$@" >/dev/null
  python3 - "$title" <<'PY'
import json, sys
r = json.load(open("result.json"))["results"]
ours = r[0]["median"]
print(f"\n{sys.argv[1]}")
print(f"  {'command':70s} {'median':>9s} {'ours/this':>9s}")
for x in r:
    print(f"  {x['command'][:70]:70s} {x['median']*1000:7.1f}ms {ours / x['median']:9.2f}")
PY
}

# Both cores: the conversions of one image against the single-image peers, alternating runs.
bash "$root/bench/cores.sh" "$kelvaro" "$corpus"

pillow() { echo "/usr/bin/python3 -c \"from PIL import Image; $1\""; }

compare "Resize 12 MP BMP to 800x600 24-bit BMP" \
  "$kelvaro batch oP.bmp vl800 r vt24 sout.bmp" \
  "convert P.bmp -scale 800x600 im.bmp" \
  "$(pillow "im=Image.open('P.bmp'); im.resize((800,600), Image.BOX).save('pil.bmp')")"

compare "PNG (12 MP) to 24-bit BMP" \
  "$kelvaro batch oP.png vt24 spng.bmp" \
  "vips copy P.png vips.bmp" \
  "convert P.png BMP3:im.bmp" \
  "$(pillow "Image.open('P.png').save('pil.bmp')")" \
  "/usr/bin/python3 -c \"import zlib,struct
d=open('P.png','rb').read(); i=8; z=b''
while i < len(d):
    n=struct.unpack('>I',d[i:i+4])[0]; t=d[i+4:i+8]
    if t==b'IDAT': z+=d[i+8:i+8+n]
    i+=12+n
zlib.decompress(z)\""

compare "JPEG (12 MP) to 24-bit BMP" \
  "$kelvaro batch oP.jpg vt24 sjpg.bmp" \
  "djpeg -bmp -outfile dj.bmp P.jpg" \
  "convert P.jpg BMP3:im.bmp" \
  "vips copy P.jpg vips.bmp" \
  "$(pillow "Image.open('P.jpg').save('pil.bmp')")"

jpegtran -progressive -outfile PP.jpg P.jpg
compare "Progressive JPEG (12 MP, jpegtran -progressive) to 24-bit BMP" \
  "$kelvaro batch oPP.jpg vt24 spp.bmp" \
  "djpeg -bmp -outfile djp.bmp PP.jpg" \
  "convert PP.jpg BMP3:imp.bmp" \
  "$(pillow "Image.open('PP.jpg').save('pilp.bmp')")"

compare "24-bit BMP (12 MP) to JPEG quality 4 (ours) / -quality 85 -optimize (cjpeg)" \
  "$kelvaro batch oP.bmp vt70 vq4 sout.jpg" \
  "cjpeg -optimize -quality 85 -outfile cj.jpg P.bmp"

compare "Retro 8-bit BMP: 2 levels + Floyd-Steinberg, 16-colour palette (JPEG 12 MP in)" \
  "$kelvaro batch oP.jpg +depth vdepth2 +dither +fs +palette vcolors16 vt8 sretro.bmp" \
  "convert P.jpg -dither FloydSteinberg -colors 16 BMP3:im16.bmp"

# Many files in one call: 200 Kodak-sized PNGs (the 24 Kodak images over and over) to JPEG,
# with each on two workers, on one, and one process per file under GNU parallel -j2.
mkdir -p many many-j1 many-j2 many-par
for n in $(seq 1 200); do
  cp "$corpus/kodak/kodim$(printf %02d $(((n - 1) % 24 + 1))).png" "many/img$(printf %03d "$n").png"
done
ls many/*.png >many.txt
saved_runs=$runs
runs=${RUNS_MANY:-3}
compare "200 Kodak PNGs (768x512) to JPEG: each -j 2 (ours) against each -j 1 and parallel -j2" \
  "$kelvaro each -j 2 -o many-j2/%s.jpg many -- vt70" \
  "$kelvaro each -j 1 -o many-j1/%s.jpg many -- vt70" \
  "parallel -j2 -a many.txt $kelvaro batch o{} vt70 smany-par/{/.}.jpg"
runs=$saved_runs
diff -r many-j1 many-j2 >/dev/null && diff -r many-j1 many-par >/dev/null &&
  echo "  the outputs of the three are identical"

compare "24-bit BMP (12 MP) to PNG (ours; the peers at zlib level 6, adaptive filters)" \
  "$kelvaro batch oP.bmp sout.png" \
  "convert P.bmp -define png:compression-level=6 -define png:compression-filter=5 im.png" \
  "vips pngsave P.bmp vips.png --compression 6" \
  "$(pillow "Image.open('P.bmp').save('pil.png', compress_level=6)")"
printf '  sizes: ours %s, convert %s, vips %s, Pillow %s bytes\n' "$(stat -c %s out.png)" \
  "$(stat -c %s im.png)" "$(stat -c %s vips.png)" "$(stat -c %s pil.png)"

# The PNG encoder beside libpng in one process (zlib level 6, default strategy, all filters with
# the minimum-sum heuristic): size and CPU-time ratios on the photo and the Kodak set.
"$root/build/kelvaro_bench" --benchmark_filter='BM_EncodePng' --benchmark_min_time=1 \
  --benchmark_format=json 2>/dev/null | python3 -c "
import json, sys
b = {x['name']: x for x in json.load(sys.stdin)['benchmarks']}
print('\nPNG encode, ours against libpng at level 6 (size ratio, speed = libpng CPU / ours):')
for arg, what in (('0', '12 MP photo'), ('1', 'Kodak set (24)')):
    o, l, f = (b.get('BM_EncodePng_%s/%s' % (n, arg)) for n in ('Ours', 'Libpng6', 'Libpng6Filtered'))
    if not o or not l: continue
    print('  %-15s ours %.2f MB in %.0f ms; libpng %.2f MB in %.0f ms: size %.3fx, speed %.2fx'
          % (what, o['file_bytes'] / 1e6, o['cpu_time'], l['file_bytes'] / 1e6, l['cpu_time'],
             o['file_bytes'] / l['file_bytes'], l['cpu_time'] / o['cpu_time']))
    if f: print('  %-15s libpng with its own Z_FILTERED default: %.2f MB (ours %.3fx)'
                % ('', f['file_bytes'] / 1e6, o['file_bytes'] / f['file_bytes']))
"

# Start-up of the whole process: the usage text, against a program that does nothing.
printf 'int main(void) { return 0; }\n' >empty.c
cc -O2 -o empty empty.c
hyperfine -N --warmup 20 --runs 300 --export-json startup.json "$kelvaro --help" ./empty >/dev/null 2>&1
python3 - <<'PY'
import json
r = json.load(open("startup.json"))["results"]
print(f"\nStart-up: kelvaro --help median {r[0]['median']*1000:.2f} ms "
      f"(a C program that returns at once: {r[1]['median']*1000:.2f} ms)")
PY

# Palette generation: ImageMagick's whole conversion against our GeneratePalette benchmark.
im=$( { /usr/bin/time -f %e convert P.bmp +dither -colors 256 im256.bmp; } 2>&1 | tail -n 1)
ours=$("$root/build/kelvaro_bench" --benchmark_filter='BM_GeneratePalette256/' --benchmark_format=json 2>/dev/null |
  python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; print(b['real_time']/1000.0 if b['time_unit']=='ms' else b['real_time']/1e9)")
python3 -c "print('\nGeneratePalette to 256 colours: ours %.1f ms, convert +dither -colors 256 %.0f ms, ratio %.3f' % ($ours*1000, $im*1000, $ours/$im))"

echo
size=$(identify -format '%w %h' P.jpg)
echo "Peak memory (max RSS) of whole conversions; one image buffer of the photo is $(echo "$size" | awk '{printf "%.1f", $1 * $2 * 4 / 1048576}') MB:"
for cmd in "batch oP.bmp sout.bmp" "batch oP.jpg vt24 sj.bmp" "batch oPP.jpg vt24 spj.bmp" \
  "batch oP.png vt24 sp.bmp"; do
  rss=$( { /usr/bin/time -f %M "$kelvaro" $cmd >/dev/null; } 2>&1 | tail -n 1)
  printf '  kelvaro %-28s %6d MB\n' "$cmd" $((rss / 1024))
done

echo
echo "Idle CPU of the interactive program over 10 s under Xvfb:"
Xvfb :59 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=:59 "$kelvaro" P.jpg &
app=$!
sleep 2
before=$(awk '{print $14 + $15}' /proc/$app/stat)
sleep 10
after=$(awk '{print $14 + $15}' /proc/$app/stat)
kill $app 2>/dev/null || true
sleep 0.5
kill $xvfb 2>/dev/null || true
ticks=$(getconf CLK_TCK)
python3 -c "print('  %.2f%% of a core' % (100.0 * ($after - $before) / $ticks / 10))"

echo
echo "Palettes on the Kodak set against Pillow's quantizers (bench/palette_quality.py):"
/usr/bin/python3 "$root/bench/palette_quality.py" "$kelvaro" "$corpus/kodak" 16 64 256

echo
echo "Kernel benchmarks (Google Benchmark):"
"$root/build/kelvaro_bench" --benchmark_min_time=1 2>/dev/null | grep -E '^(BM_|---|Benchmark)' || true
