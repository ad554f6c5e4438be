#!/usr/bin/env bash
# Takes the README's pictures of the window under a virtual X server with
# openbox for the title bar, driving the program with real keys (xdotool):
#   scripts/screenshot.sh [build dir]
#     docs/screenshot-de.png, docs/screenshot-en.png   the window after its start
#     docs/screenshot-run-en.png                       a quiet run at work, the gauge part-way
#                                                      and the status line below the dialog
#     docs/screenshot-closing-de.png, -en.png          a closing box with the run's counts
#     docs/screenshot-prompt-de.png, -en.png           a create prompt with its whole caption
#     docs/screenshot-closing-stopped-en.png, -failed-en.png, -mirror-en.png,
#       -versions-en.png, -nothing-en.png              the closing box of each other ending
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/bin/velmar
[[ -x $program ]] || { echo "no $program: build first (make build)" >&2; exit 1; }
for tool in xvfb-run openbox import xdotool; do
  command -v $tool >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Dokumente" "$work/Sicherung" "$work/Stick" "$work/tmp"
# Enough files for a quiet run of a few seconds, each newer than its copy.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for d in range(200):
    for side, text, stamp in (("Dokumente", "neu\n", None), ("Sicherung", "alt\n", 1600000000)):
        os.makedirs(f"{work}/{side}/Ordner{d:03}", exist_ok=True)
        for f in range(100):
            path = f"{work}/{side}/Ordner{d:03}/Brief{f:03}.txt"
            with open(path, "w") as out:
                out.write(text)
            if stamp:
                os.utime(path, (stamp, stamp))
PY
echo "neu" >"$work/Stick/Notiz.txt"
cat >"$work/setup.def" <<DEF
Dokumente=$work/Dokumente
Sicherung=$work/Sicherung
Stick=$work/Stick
ExStick=$work/Stick/.gesperrt;Der Stick ist schreibgeschützt.
DEF
mkdir -p "$root/docs"

# The other endings, each in a folder of its own whose setup.def names its
# sender first and its recipient second.
ending() {
  local name=$1
  mkdir -p "$work/$name/Documents" "$work/$name/Backup"
  cat >"$work/$name/setup.def" <<DEF
Documents=$work/$name/Documents
Backup=$work/$name/Backup
DEF
}
# One file new, one newer than its copy, one the same on both sides.
changed() {
  local d=$work/$1
  echo "new" >"$d/Documents/Letter.txt"
  echo "new" >"$d/Documents/Notes.txt"
  echo "old" >"$d/Backup/Notes.txt"
  touch -d @1600000000 "$d/Backup/Notes.txt"
  echo "same" >"$d/Documents/Plan.txt"
  echo "same" >"$d/Backup/Plan.txt"
  touch -d @1600000000 "$d/Documents/Plan.txt" "$d/Backup/Plan.txt"
}
# A versions folder with its setting file, the user's own as a run asks.
versions_on() {
  local d=$work/$1/Backup/.velmar-versions
  mkdir -m 0700 "$d"
  printf 'keep=10\nmirror=%s\n' "$2" >"$d/settings"
  chmod 0600 "$d/settings"
}
# Stopped: the quiet run of the large trees, into a copy of the old side.
ending stopped
rmdir "$work/stopped/Documents" "$work/stopped/Backup"
sed -i "s|^Documents=.*|Documents=$work/Dokumente|" "$work/stopped/setup.def"
cp -a "$work/Sicherung" "$work/stopped/Backup"
# Failed: the copy over a read-only file is refused.
ending failed
changed failed
chmod 0444 "$work/failed/Backup/Notes.txt"
# Mirror: what the sender does not have goes, kept as a version.
ending mirror
changed mirror
echo "gone" >"$work/mirror/Backup/Old.txt"
versions_on mirror yes
# Versions: the file overwritten is kept as a version.
ending versions
changed versions
versions_on versions no
# Nothing to copy: both sides are empty.
ending nothing

# One session: openbox, the program, then the keys of `scene`, taking
# pictures on the way. Focus starts on the sender list; Down chooses the
# next entry of a closed list, Tab goes on to the recipient list, and seven
# more Tabs reach the check box "no copy/create messages ?".
cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -u
program=$1 scene=$2 out=$3
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$program" >/dev/null 2>&1 &
app=$!
for _ in $(seq 50); do
  xdotool search --name '^Velmar v0.6b$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1
keys() { xdotool key --delay 80 "$@"; sleep 0.3; }
shot() { import -window root "$1"; }
case $scene in
  start)
    shot "$out" ;;
  run)
    # Dokumente to Sicherung, without prompts.
    keys Down Tab Down Down
    keys Tab Tab Tab Tab Tab Tab Tab space
    keys Return          # OK
    sleep 1.5
    keys Return          # the two counts
    sleep 0.8
    # The gauge shows the share of the work done: of a few pictures, keep
    # the one whose bar is filled closest to half (the bar is about 13,000
    # pixels of the highlight colour when full).
    best=1000000
    for n in 1 2 3 4 5 6 7 8; do
      shot "$out.$n.png"
      fill=$(convert "$out.$n.png" -fill black +opaque "srgb(53,132,228)" -fill white \
               -opaque "srgb(53,132,228)" -format '%[fx:int(mean*w*h)]' info:)
      off=$(( fill > 6500 ? fill - 6500 : 6500 - fill ))
      if (( off < best )); then best=$off; cp "$out.$n.png" "$out"; fi
      sleep 0.2
    done ;;
  closing)
    # Stick to Dokumente without prompts: Notiz.txt is created (and goes
    # again, for the next pictures).
    rm -f Dokumente/Notiz.txt
    keys Down Down Down Tab Down
    keys Tab Tab Tab Tab Tab Tab Tab space
    keys Return          # OK
    sleep 1
    keys Return          # the two counts
    sleep 1
    shot "$out"
    keys Return
    sleep 0.5
    rm -f Dokumente/Notiz.txt ;;
  prompt)
    # Stick to Dokumente: Notiz.txt is missing there.
    keys Down Down Down Tab Down
    keys Return          # OK
    sleep 1
    keys Return          # the two counts
    sleep 1
    shot "$out"
    keys Escape ;;
  stopped|failed|mirror|versions|nothing)
    # Documents to Backup (the lists are sorted), without prompts.
    keys Down Down Tab Down
    keys Tab Tab Tab Tab Tab Tab Tab space
    keys Return          # OK
    sleep 1.5
    case $scene in
      stopped)
        keys Return      # the two counts
        # A click on Cancel asks to stop the run; the run goes on while
        # the question is open, so OK comes soon.
        xdotool mousemove --window "$(xdotool search --name '^Velmar v0.6b$' | head -1)" \
          530 340 click 1
        sleep 0.2
        keys Return      # OK, stop it
        sleep 1.5 ;;
      mirror)
        keys Return      # the two counts
        sleep 1
        keys Return      # OK, remove what the sender does not have
        sleep 1 ;;
      *)
        keys Return      # the two counts
        sleep 1 ;;
    esac
    shot "$out"
    keys Return ;;
esac
kill $app $wm 2>/dev/null
wait 2>/dev/null
SESSION
chmod +x "$work/session.sh"

shoot() {
  local lang=$1 scene=$2 out=$3 dir=${4:-$work} locale
  case $lang in
    de) locale=de_AT.UTF-8 ;;
    en) locale=en_GB.UTF-8 ;;
  esac
  (cd "$dir" && env -u LC_ALL -u LC_MESSAGES LANG=$locale TEMP="$work/tmp" NO_AT_BRIDGE=1 \
     xvfb-run -a -s "-screen 0 800x560x24" "$work/session.sh" "$program" "$scene" "$work/shot.png")
  # The screen is larger than the frame; keep what is on it.
  convert "$work/shot.png" -trim +repage "$out"
  echo "wrote $out"
}

shoot de start "$root/docs/screenshot-de.png"
shoot en start "$root/docs/screenshot-en.png"
shoot en run "$root/docs/screenshot-run-en.png"
shoot de closing "$root/docs/screenshot-closing-de.png"
shoot en closing "$root/docs/screenshot-closing-en.png"
shoot de prompt "$root/docs/screenshot-prompt-de.png"
shoot en prompt "$root/docs/screenshot-prompt-en.png"
for ending in stopped failed mirror versions nothing; do
  shoot en $ending "$root/docs/screenshot-closing-$ending-en.png" "$work/$ending"
done
