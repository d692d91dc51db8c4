#!/usr/bin/env bash
# ovra-headless against ovra-sim on ptys, as separate programs: three KXS sensors and a
# TQM on one multi-drop line, a Pelco camera on its own line. The first sensor plays a
# scripted intrusion, then goes silent (the plug pulled) and comes back. The scenario's
# times run from the simulators' start and leave the console a wide margin at each step
# (starting up, seeing the silence, seeing the return), for a loaded machine.
# Usage: headless_e2e.sh OVRA_SIM OVRA_HEADLESS OVRA_SETUPWRITER
set -euo pipefail
sim=$1 headless=$2 writer=$3
work=$(mktemp -d)
pids=()
cleanup() {
  rm -f "$work/ttyBUS" "$work/ttyCAM" # the names go before the ptys
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/kxs.txt" <<EOF
at 5 s target at 45 deg 0.30 of range
at 30 s silence
at 45 s resume
EOF
"$sim" md-bus --address 1 --address 2 --address 3 --tqm 4 --script "$work/kxs.txt" >"$work/bus.out" &
pids+=($!)
"$sim" pelco --address 1 >"$work/cam.out" &
pids+=($!)

port_of() { # file -> the pty the simulator printed
  for _ in $(seq 600); do # a minute: a loaded machine starts programs slowly
    if grep -q '^port: ' "$1"; then sed -n 's/^port: //p' "$1" | head -1; return 0; fi
    sleep 0.1
  done
  echo "no port in $1" >&2; return 1
}
# The ports through links of this run's own: a pty's number is the next pty's once it
# closes, so a line never names one by its number.
bus=$(port_of "$work/bus.out")
cam=$(port_of "$work/cam.out")
ln -s "$bus" "$work/ttyBUS"
ln -s "$cam" "$work/ttyCAM"
printf '[PORTS]\nCOM1=%s\nCOM3=%s\n' "$work/ttyBUS" "$work/ttyCAM" >"$work/ports.ini"

# The site of HeadlessThreadsTest.cpp over the same simulators: the script feeds it to the real setup writer.
cat >"$work/site.ini" <<'EOF'
[Site]
Title=Pty site
WorldWidth=400
Background=map.bmp
Devices=Bus,PelcoLine,S1,S2,S3,Fence,Cam

[Map]
Width=1000
Height=750

[Bus]
Type=Socket
LineKind=multidrop
Port=COM1
Baud=9600
Pin0=line-md

[PelcoLine]
Type=Socket
LineKind=pelco
Port=COM3
Pin0=line-pelco

[S1]
Type=KXS
Name=S1
X=200
Y=200
Address=1
Range=100
Pin0=line-md > Bus:0
Pin1=camera > Cam:1

[S2]
Type=KXS
Name=S2
X=500
Y=200
Address=2
Range=100
Pin0=line-md > Bus:0

[S3]
Type=KXS
Name=S3
X=800
Y=200
Address=3
Range=100
Pin0=line-md > Bus:0

[Fence]
Type=TQM
Name=Fence
X=500
Y=600
Address=4
Range=150
Pin0=line-md > Bus:0

[Cam]
Type=CameraPTZ
Name=Cam
Make=pelco
Address=1
Pin0=line-pelco > PelcoLine:0
Pin1=sensor
EOF
"$writer" write "$work/site.ini" "$work/setup.kxs" >/dev/null

"$headless" --json --no-schedule --no-phone --ports "$work/ports.ini" --settings "$work/registry.dat" \
  --duration 65 "$work/setup.kxs" >"$work/events.jsonl" 2>"$work/headless.err"

fail() { echo "FAIL: $*" >&2; cat "$work/events.jsonl" >&2; exit 1; }
ev="$work/events.jsonl"
for i in 0 1 2 3; do
  grep -q "\"kind\":2,.*\"index\":$i," "$ev" || fail "sensor $i never reported normal"
done
grep -Eq '"kind":5,.*"index":0,.*"state":5,"payload":\{"head":0,"target":0,"angle":4[4-6]\.[0-9]+,"distance":(29|30|31)\.' "$ev" \
  || fail "no alarm of S1 at 45 degrees, 30 m"
grep -q '"kind":5,.*"index":[123],' "$ev" && fail "an alarm of a quiet sensor"
timeout_line=$(grep -n '"kind":3,.*"index":0,' "$ev" | head -1 | cut -d: -f1)
[ -n "$timeout_line" ] || fail "the pulled sensor was not reported lost"
# Back on the line: its next record finds it out of "not response" (3); with its alarm
# still latched it comes back as 4 without a "normal" record, which the state shows.
tail -n +"$((timeout_line + 1))" "$ev" | grep '"index":0,' | grep -Eq '"state":[0-245]' \
  || fail "the returned sensor was not seen back"
echo "ok: $(wc -l <"$ev") events"
