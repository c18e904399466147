#!/usr/bin/env bash
# The run command's sequence from a build tree: peers, host, bundle; checks
# the printed lines, the window PNG's size, the exit status, that no key is
# printed and that no peer is left running.
#   e2e_run.sh <source dir> <build dir>
set -uo pipefail
src=$1
build=$2
out=$(HJ_RUN_NO_BUILD=1 HJ_RUN_BUILD_DIR="$build" HJ_RUN_LIMIT_MS=180000 "$src/scripts/run.sh" 2>&1)
status=$?
echo "$out"
failures=0
fail() {
  echo "E2E FAILURE: $*"
  failures=$((failures + 1))
}
[[ $status -eq 0 ]] || fail "run.sh exited with $status"

# Launch steps in order.
steps=$(echo "$out" | sed -n 's/^launch \([0-9]*\) .*/\1/p' | tr '\n' ' ')
[[ "$steps" == "1 2 3 4 5 6 7 8 9 10 11 12 " ]] || fail "launch steps: $steps"
expect() {
  local count=$1 pattern=$2 n
  n=$(echo "$out" | grep -c -F -- "$pattern")
  [[ $n -eq $count ]] || fail "$count x '$pattern' expected, saw $n"
}
expect 1 "launch 1 map kit started"
expect 1 "launch 9 root view \"HeJuDao\""
expect 1 "console.log connection status 11"
expect 1 "console.log scanned 禾聚岛 run"
# The organisation map over the map data peer's city: its centre reported,
# then the host's one fix (shifted by the kit), pins drawn and written.
expect 2 "console.log ZenmoLocation location "
expect 1 "console.log ZenmoLocation location 0.9044,0.8983"
expect 1 "orgmap: base map complete, pins 3"
expect 1 "snapshot PNG $build/run/orgmap.png 750x1334"
expect 2 "kit WeChat WXApi.sendReq scene 1 "
expect 2 "kit WeChat WXApi.sendReq scene 0 "
expect 2 "thumbnail 120x90 accepted"
expect 2 "thumbnail 60x60 accepted"
expect 2 "kit QQ QQApiInterface.sendReq "
expect 2 "kit QQ QQApiInterface.SendReqToQZone "
expect 2 "share type 0 with"
expect 2 ": 分享朋友圈成功!"
expect 2 ": 分享微信好友成功!"
expect 2 ": 分享QQ好友成功!"
expect 2 ": 分享QQ空间成功!"
expect 2 ": error 分享出错!"
expect 1 "open URL https://www.hejudao.com/%E6%90%9C%E7%B4%A2?q=%E7%A6%BE%E8%81%9A%E5%B2%9B%20%E6%B4%BB%E5%8A%A8 -> YES"
expect 1 "open URL zenmomap://map/marker?location=30.2741,120.1551&title=%E7%A6%BE%E8%81%9A%E5%B2%9B"
expect 1 "open URL http://map.zenmo.com/marker?location=30.2741,120.1551&title=%E7%A6%BE%E8%81%9A%E5%B2%9B&content=%E6%9D%AD%E5%B7%9E%E5%B8%82%E8%A5%BF%E6%B9%96%E5%8C%BA&output=html&src=%E5%B2%9A%E6%A0%96%E7%A7%91%E5%88%9B%7C%E7%A6%BE%E8%81%9A%E5%B2%9B -> YES"
# Two share thumbnails and the cells sheet's article picture.
expect 3 "http peer: GET /share_thumb.png -> 200"
expect 1 "run ends: the bundle finished (status 0)"
expect 1 "window PNG $build/run/screen.png 750x1334"
expect 1 "hejudao: exit 0"
expect 1 "cells PNG $build/run/cells.png 750x"
# The article cell's picture from the HTTP peer.
expect 1 "cells article picture 120x90"
# The kit's resource bundle: installed whole, the engine's start takes the
# peer's newer configuration, and no request of it goes unanswered.
expect 0 "地图所需资源文件不完整"
expect 1 "run: map kit files installed in $build/run/Documents/cfg:"
expect 1 "  a/ResPack.rs "
expect 1 "  h/DVDirectory.cfg "
n=$(echo "$out" | grep -c -E '^  h/DVDirectory\.cfg [0-9]+ bytes, updated$')
[[ $n -eq 1 ]] || fail "the peer's directory was not installed"
n=$(echo "$out" | grep -c -E 'mapdata_peer: 404 GET .*qt=(version|vVer|vFile|vSty|vRes)')
[[ $n -eq 0 ]] || fail "$n configuration requests answered 404"
expect 0 "script error"
# Messaging: the first synchronisation's five messages and "u2"'s seeded
# chat make one list, the system messages' read mark a second; u2's chat is
# shown: 10 items, then 10, 5 and the server's page of 10 older ones.
expect 2 'console.log RefreshList 4 {"content":"您的报名已通过审核"'
expect 1 'console.log getChatList null [{"content":"您的报名已通过审核"'
expect 1 '"type":"private","unreadCount":2,"userId":"zhangsan","userInfo":{"head_img":"http://www.hejudao.com/p/zhangsan.png","name":"张三","uid":"zhangsan"}}'
expect 1 'console.log getSystemMessages null [{"content":"您的报名已通过审核"'
expect 1 "console.log connection status 0"
# 25 messages, the notice not counted as unread.
expect 1 '{"content":"第25条消息","extra":"","receivedTime":1700000000,"type":"private","unreadCount":24,"userId":"u2","userInfo":""}'
expect 1 "console.log chat opened with u2"
expect 1 "chat items 10 of u2"
expect 1 "chat items 35 of u2"
expect 2 "chat item sizes "
# Every item is the screen's width.
sizes=$(echo "$out" | sed -n 's/^chat item sizes //p')
first_sizes=$(echo "$sizes" | sed -n 1p | wc -w)
last_sizes=$(echo "$sizes" | sed -n 2p | wc -w)
[[ $first_sizes -eq 10 && $last_sizes -eq 35 ]] || fail "item sizes counted $first_sizes and $last_sizes"
bad=$(echo "$sizes" | tr ' ' '\n' | grep -v -c -E '^375x[0-9]+(\.[0-9]+)?$')
[[ $bad -eq 0 ]] || fail "$bad item sizes not 375 wide"
# Paging adds above: the first page's items end the last list with the same
# sizes. The page's top item is left out: as the list's first item it shows
# the time row (30 more), which it loses once an older page comes above it.
[[ "$(echo "$sizes" | sed -n 1p | cut -d' ' -f2-)" == "$(echo "$sizes" | sed -n 2p | cut -d' ' -f27-)" ]] ||
  fail "the first page's sizes are not the last 10 after paging"
expect 1 "snapshot PNG $build/run/chat.png 750x1334"
# The map part: a map view in a window with a heat map, complete and panned.
expect 1 "map_view_host: heat map of 400 points"
expect 1 "map_view_host: PNG $build/run/map.png 750x1334"
expect 1 "map_view_host: complete frame after "
expect 1 "run: map_view_host exited with 0"
# Then the host types "hello" and sends a camera photo: both go 10, 30 and,
# with u2's read receipt, 50; u2 types and replies. The picked place and the
# two album photos that follow go 10 and 30.
expect 1 'chat typed "hello"'
expect 1 "chat camera photo 1920x1080"
for st_n in 10:5 30:5 50:2; do
  st=${st_n%:*}
  want=${st_n#*:}
  n=$(echo "$out" | grep -c -E "^chat status [0-9]+ $st\$")
  [[ $n -eq $want ]] || fail "$want messages at status $st expected, saw $n"
done
expect 0 "chat status 20"
expect 1 "chat reply from u2: 收到：hello"
# The host taps the photo: the viewer shows it fitted, is written beside the
# window's PNG and saves it to the album.
expect 1 "chat image viewer shows "
expect 1 "snapshot PNG $build/run/viewer.png 750x1334"
expect 1 "chat image save: $(python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["SavePhotoSuccess"])' "$src/messaging/ui/resources/TelumaKit.strings")"
# The location picker over the run's fix and places, then the album list:
# both written beside the window's PNG; the messaging peer prints each.
expect 1 "chat location picker places 3"
expect 1 "snapshot PNG $build/run/location_picker.png 750x1334"
expect 1 "chat picked place 天安门"
expect 1 'messaging peer: message TL:LBSMsg to u2 "天安门" at 39.907500, 116.397128'
expect 1 "chat albums 2, first Camera Roll"
expect 1 "snapshot PNG $build/run/album_list.png 750x1334"
expect 1 "chat album photos chosen 2"
expect 3 "messaging peer: message TL:ImgMsg to u2"
# Then the host shows the conversation list: newest first, titles as the
# rows show them (the system row has none: its target), unread counts, kind 1.
expect 1 "conversation list rows 4"
rows=$(echo "$out" | sed -n 's/^conversation list row //p' | tr '\n' '|')
[[ "$rows" == "u2 0 1|system 0 1|张三 2 1|李四 1 1|" ]] || fail "conversation list rows: $rows"
expect 1 "snapshot PNG $build/run/conversation_list.png 750x1334"
# The chat's settings: notifications turned off reach the peer as a block;
# then the followed account's profile. Both are written beside the window.
expect 1 "settings notifications turned off"
expect 1 "settings notifications now off, pinned no"
expect 1 "messaging peer: request blkPPush"
expect 1 "profile of 禾聚岛社区, followed"
expect 1 "snapshot PNG $build/run/conversation_settings.png 750x1334"
expect 1 "snapshot PNG $build/run/public_service_profile.png 750x1334"
expect 1 "messaging peer: sent TL:TypSts from u2"
expect 1 "messaging peer: sent TL:ReadNtf from u2"
expect 3 "http peer: POST / -> 200"
expect 1 "call IMManager.connect [...]"
# The public-service search for "abc" shows the peer's two accounts; the
# customer-service desk answers robot first, gives an agent when asked and,
# after Back a minute later, gets four stars.
expect 1 'messaging peer: public-service search "abc": 2 accounts'
expect 1 "service search found 2: abc 禾聚岛社区服务, abc 禾聚岛物业"
expect 1 "service mode 3"
expect 1 "service: asking for an agent"
expect 1 "messaging peer: customer service kf-run: agent asked"
expect 1 "service mode 2"
expect 1 "service: star dialog offered"
expect 1 "messaging peer: customer service kf-run: suspended"
expect 1 "messaging peer: customer service kf-run: 4 stars"
expect 1 "service chat left"
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["host.token"])' "$build/run/settings.json" 2>/dev/null)
[[ -n "$token" ]] || fail "no run token in settings.json"
[[ -n "$token" ]] && expect 0 "$token"
for key in Hj7Qm2Xp9Lw4Rt6Yz8Kb3Nd5 k7m2p9x4q8w3z wx5e8f1a2b3c4d6e7f 1104857326; do
  expect 0 "$key"
done
for png in "$build/run/screen.png" "$build/run/orgmap.png" "$build/run/chat.png" "$build/run/viewer.png" "$build/run/location_picker.png" \
  "$build/run/album_list.png" "$build/run/conversation_list.png" "$build/run/public_service_search.png" \
  "$build/run/customer_service.png" "$build/run/customer_service_evaluation.png"; do
  if [[ -f "$png" ]]; then
    size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
    [[ "$size" == "750x1334" ]] || fail "PNG size $size of $png"
  else
    fail "no PNG at $png"
  fi
done
if pgrep -f -- "$build/run/peer-files" >/dev/null || pgrep -f -- "$build/testing/peers/messaging/messaging_peer" >/dev/null; then
  fail "a peer is still running"
fi
[[ $failures -eq 0 ]] || exit 1
echo "E2E OK"
