#!/usr/bin/env bash
# Takes the README's pictures of the window, in German and in English, under
# a virtual X server with openbox for the title bar:
#   scripts/screenshot.sh [build dir]   ->  docs/screenshot-de.png, docs/screenshot-en.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/bin/velmar
[[ -x $program ]] || { echo "no $program: build first (make build)" >&2; exit 1; }
for tool in xvfb-run openbox import; do
  command -v $tool >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Dokumente" "$work/Sicherung" "$work/Stick"
cat >"$work/setup.def" <<DEF
Dokumente=$work/Dokumente
Sicherung=$work/Sicherung
Stick=$work/Stick
ExStick=$work/Stick/.gesperrt;Der Stick ist schreibgeschützt.
DEF
mkdir -p "$root/docs"

# One picture: the window alone on a small screen, after its first paint.
cat >"$work/shoot.sh" <<'SHOOT'
#!/usr/bin/env bash
set -u
program=$1 out=$2
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$program" >/dev/null 2>&1 &
app=$!
sleep 2
import -window root "$out"
kill $app $wm 2>/dev/null
wait 2>/dev/null
SHOOT
chmod +x "$work/shoot.sh"

for lang in de en; do
  case $lang in
    de) locale=de_AT.UTF-8 ;;
    en) locale=en_GB.UTF-8 ;;
  esac
  out=$root/docs/screenshot-$lang.png
  (cd "$work" && env -u LC_ALL -u LC_MESSAGES LANG=$locale TEMP="$work" NO_AT_BRIDGE=1 \
     xvfb-run -a -s "-screen 0 660x420x24" "$work/shoot.sh" "$program" "$work/shot.png")
  # The screen is a little larger than the frame; keep the frame.
  convert "$work/shot.png" -trim +repage "$out"
  echo "wrote $out"
done
