#!/usr/bin/env bash
# Runs the application headless on the stand-in platform against the local
# peers: builds hejudao and the two peer executables without sanitizers
# (build-plain/), makes a fresh sandbox (build-plain/run/) holding the bundle,
# the resources and a settings.json that points discovery at the HTTP peer,
# starts the messaging and HTTP peers, runs the host, and stops what it
# started, also on failure and Ctrl-C. Before the chat the bundle shows an
# organisation map over the map data peer's city, fed one location fix, and
# writes it to orgmap.png. Then the map part: the map data peer
# and the map view host put a map view into a window on the peer's synthetic
# city, lay a polyline, polygon, circle and arc over it, pan it by a drag and
# write the window to map.png. The map kit's resource bundle (made by the
# build) goes into the sandbox's Bundle/ first, and the files the kit
# installed from it or took from the map data peer are printed after the
# host. The bundle also
# searches the public services and talks to a customer-service desk the
# messaging peer plays (leaving offers the evaluation only after a minute; the
# run moves the session's start back instead of waiting). Exits with the
# host's status, or the map view host's when only that one failed.
#
# HJ_RUN_BUILD_DIR=<dir> uses another build folder; HJ_RUN_NO_BUILD=1 skips
# setup and build (the e2e test runs the sequence from its own build tree).
# HJ_JOBS=N caps the build's parallelism.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${HJ_RUN_BUILD_DIR:-$root/build-plain}
jobs=${HJ_JOBS:-$(nproc)}

if [[ "${HJ_RUN_NO_BUILD:-}" != 1 ]]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build_dir" -G Ninja -DHJ_SANITIZE= >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target hejudao http_peer messaging_peer mapdata_peer map_view_host map_render_host qr_frame mapapi_bundle
fi

host_bin=$build_dir/app/host/hejudao
http_bin=$build_dir/testing/peers/http/http_peer
messaging_bin=$build_dir/testing/peers/messaging/messaging_peer
mapdata_bin=$build_dir/testing/peers/mapdata/mapdata_peer
map_bin=$build_dir/mapkit/view/tools/map_view_host
# Traffic has no switch on the map view yet: the engine-only host draws it.
render_bin=$build_dir/mapkit/engine/tools/map_render_host
qr_bin=$build_dir/testing/qrframe/qr_frame
for bin in "$host_bin" "$http_bin" "$messaging_bin" "$mapdata_bin" "$map_bin" "$render_bin" "$qr_bin"; do
  [[ -x "$bin" ]] || { echo "run: $bin is missing" >&2; exit 1; }
done
# The map kit's resource bundle, made by the build (mapkit/resources).
kit_bundle=$build_dir/mapkit/resources/mapapi.bundle
[[ -d "$kit_bundle/images" && -d "$kit_bundle/files" ]] || { echo "run: $kit_bundle is missing" >&2; exit 1; }

sandbox=$build_dir/run
rm -rf "$sandbox"
mkdir -p "$sandbox/Bundle" "$sandbox/peer-files"
chmod 700 "$sandbox"
cp "$root/app/bundle/main.js" "$sandbox/Bundle/"
cp "$root"/app/resources/* "$sandbox/Bundle/"
cp -r "$root/messaging/ui/resources/Teluma.bundle" "$root/messaging/ui/resources/TelumaKit.strings" "$sandbox/Bundle/"
cp -r "$kit_bundle" "$sandbox/Bundle/"
cp "$root"/testing/data/run/* "$sandbox/peer-files/"
python3 "$root/scripts/make-photo-picker-images.py" --library "$sandbox/Photos"
# The back camera's picture: a QR code in the scanner's window.
"$qr_bin" "禾聚岛 run" "$sandbox/camera.png" 640 480 0.5 0.45 0.5

pids=()
host_pid=
cleanup() {
  trap - EXIT INT TERM
  [[ -n "$host_pid" ]] && kill -TERM "$host_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $host_pid; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# The port a peer printed in "... listening on 127.0.0.1:PORT".
wait_port() {
  local log=$1 pid=$2 port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on \(http:\/\/\)\{0,1\}127\.0\.0\.1:\([0-9]*\).*/\2/p' "$log" | head -1)
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run: a peer did not start; its log:" >&2
  cat "$log" >&2
  return 1
}

# "u2"'s seeded chat is the one the bundle opens (host.chat_target); u2
# answers what the host sends there: typing, a reply, a read receipt.
chat_target=u2
# The customer-service desk the bundle talks to once the chat is done.
service_target=kf-run
"$messaging_bin" --user-id hejudao-user --sync-messages "$root/app/bundle/sync_messages.json" \
  --seed-chat "$chat_target" --reply --customer-service "$service_target" --public-services \
  --followed-account "hejudao_news:禾聚岛社区" >"$sandbox/messaging_peer.log" 2>&1 &
pids+=($!)
messaging_port=$(wait_port "$sandbox/messaging_peer.log" "${pids[-1]}")
"$http_bin" --root "$sandbox/peer-files" --navi-server "127.0.0.1:$messaging_port" >"$sandbox/http_peer.log" 2>&1 &
pids+=($!)
http_port=$(wait_port "$sandbox/http_peer.log" "${pids[-1]}")
# The map data peer: the bundle's organisation map over its city, then the
# map part below.
"$mapdata_bin" --port 0 >"$sandbox/mapdata_peer.log" 2>&1 &
pids+=($!)
mapdata_port=$(wait_port "$sandbox/mapdata_peer.log" "${pids[-1]}")
echo "run: messaging peer on 127.0.0.1:$messaging_port, HTTP peer on 127.0.0.1:$http_port, map data peer on 127.0.0.1:$mapdata_port"

cat >"$sandbox/settings.json" <<JSON
{
  "messaging.navi_url": "http://127.0.0.1:$http_port/navi.xml",
  "host.peer_url": "http://127.0.0.1:$http_port",
  "host.token": "run-token-$RANDOM$RANDOM",
  "host.chat_target": "$chat_target",
  "host.service_target": "$service_target",
  "host.location_latitude": 39.9075,
  "host.location_longitude": 116.397128,
  "host.location_places": ["天安门", "人民英雄纪念碑", "中国国家博物馆"],
  "host.qr_frame": "$sandbox/camera.png",
  "host.map_peer": "http://127.0.0.1:$mapdata_port",
  "host.map_city": [100000, 100000],
  "mapkit.host.grid_vector": "http://127.0.0.1:$mapdata_port"
}
JSON

# The map kit's files in the sandbox's configuration folder: each as the
# bundle shipped it, or updated from the map data peer at the engine's start.
print_kit_files() {
  local cfg=$sandbox/Documents/cfg f rel name source state
  echo "run: map kit files installed in $cfg:"
  [[ -d "$cfg" ]] || { echo "  none"; return; }
  while IFS= read -r f; do
    rel=${f#"$cfg"/}
    name=$(basename "$f")
    case "$name" in
      ResPackIndoorMap.rs) source=$sandbox/Bundle/mapapi.bundle/files/indoor/IndoorResPack.rs ;;
      baseindoormap.sty | DVIndoor.cfg) source=$sandbox/Bundle/mapapi.bundle/files/indoor/$name ;;
      DV*.cfg) source=$sandbox/Bundle/mapapi.bundle/files/${name%.cfg}_Retina.cfg ;;
      *) source=$sandbox/Bundle/mapapi.bundle/files/$name ;;
    esac
    if [[ ! -f "$source" ]]; then state="new"
    elif cmp -s "$f" "$source"; then state="as shipped"
    else state="updated"; fi
    echo "  $rel $(stat -c %s "$f") bytes, $state"
  done < <(find "$cfg" -type f ! -name '*_svc' ! -name '*_seg' | sort)
  [[ -f "$cfg/h/DVVersion.cfg" ]] && echo "  versions: $(tr -d '\0' <"$cfg/h/DVVersion.cfg")"
}

set +e
HEJUDAO_HOME=$sandbox "$host_bin" --run-limit-ms "${HJ_RUN_LIMIT_MS:-150000}" --png "$sandbox/screen.png" &
host_pid=$!
wait "$host_pid"
status=$?
host_pid=
print_kit_files

# The map part: a map view on the peer's city at level 16 (placed at
# Beijing, where heat maps are accepted) with a heat map of 400 generated
# points, the peer's URL tiles over a band, a ground image and four shapes
# as overlays, panned once, then three pins, one callout open, then the user
# location in follow mode from three fixes and a heading (printed), marker
# and circle drawn.
HEJUDAO_HOME=$sandbox "$map_bin" --peer "http://127.0.0.1:$mapdata_port" --center 12958162,4825907 --level 16 \
  --size 750x1334 --out "$sandbox/map.png" --limit-ms "${HJ_RUN_MAP_LIMIT_MS:-60000}" --heat-map 400
map_status=$?
# Live traffic over city 131 of the peer's traffic model, at level 17.
HEJUDAO_HOME=$sandbox "$render_bin" --peer "http://127.0.0.1:$mapdata_port" --center 1638912,819712 --level 17 \
  --size 750x1334 --out "$sandbox/traffic.png" --limit-ms "${HJ_RUN_MAP_LIMIT_MS:-60000}" --traffic
traffic_status=$?
set -e

cleanup
echo "run: peer logs"
sed 's/^/  /' "$sandbox/messaging_peer.log" "$sandbox/http_peer.log" "$sandbox/mapdata_peer.log"
echo "run: hejudao exited with $status; window at $sandbox/screen.png, chat at $sandbox/chat.png, message cells at $sandbox/cells.png, conversation list at $sandbox/conversation_list.png"
echo "run: organisation map at $sandbox/orgmap.png"
echo "run: pickers at $sandbox/location_picker.png and $sandbox/album_list.png"
echo "run: chat settings at $sandbox/conversation_settings.png, followed account's profile at $sandbox/public_service_profile.png"
echo "run: map_view_host exited with $map_status; map view window at $sandbox/map.png"
echo "run: map_render_host --traffic exited with $traffic_status; traffic at $sandbox/traffic.png"
[[ $status -eq 0 ]] && status=$map_status
[[ $status -eq 0 ]] && status=$traffic_status
exit "$status"
