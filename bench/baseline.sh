#!/usr/bin/env bash
# The operator's alternative to vantor-diag's healthy full box report: a
# shell script of curl and ncat calls (python3's standard library for the
# one WebSocket echo, which no command-line tool here can do), making the
# same requests, handshakes and echoes in the same order. Every call is its
# own process, so nothing is shared between checks: the token and serverinfo
# requests of each discovery take two connections where vantor-diag reuses
# one. Certificates are verified against SSL_CERT_FILE / SSL_CERT_DIR.
#
#   bench/baseline.sh HTTP_HOST HTTPS_HOST ACCESS_KEY SECRET_KEY
#     e.g. bench/baseline.sh http://127.0.0.1:41000 https://localhost:41001 key secret
# Needs curl, ncat (bench/setup) and python3. Prints one line per check.
set -euo pipefail
http="$1" https="$2" key="$3" secret="$4"

trust=()  # curl's own store unless SSL_CERT_FILE / SSL_CERT_DIR say otherwise, like vantor-diag
[ -n "${SSL_CERT_FILE:-}" ] && trust+=(--cacert "$SSL_CERT_FILE")
[ -n "${SSL_CERT_DIR:-}" ] && trust+=(--capath "$SSL_CERT_DIR")
get() { curl -sS --noproxy '*' "${trust[@]}" "$@"; }
json() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p"; }  # first member named $1
status() { if "$@" >/dev/null; then echo "正常"; else echo "不通"; fi; }

echo "Http host		状态:$(status get -o /dev/null "$http")"
echo "Https host		状态:$(status get -o /dev/null "$https")"
get -o /dev/null "$http/box/detect/check"

for s in rtsp live mqtt lapis mcu link sip rtsp rtmp h323 live media_mixer video_transfer stream_importer \
  stream_exporter tms_transfer; do
  ret="$(get "$https/box/detect/check_service?service=$s" | json ret)"
  echo "$s			状态:$([ "$ret" = 0 ] && echo 正常 || echo 不通)"
done

udp_port="$(get "$http/box/detect/service_all_port" | json udp_port)"
get -o /dev/null "$https/box/detect/detect_service_port_all"
echo "udp_port		端口: $udp_port	状态：正常"

discover() {  # $@: extra curl options of the serverinfo request; prints the room server's uri
  local token info
  token="$(get "$https/sdkapi/v2/app/get_token?access_key=$key&secret_key=$secret" | json token)"
  info="$(printf '{"access_tocken":"%s"}' "$token" | od -An -tx1 -v | tr -d ' \n' | sed 's/../%&/g')"
  get "$@" "$https/sdk/config/serverinfo?uri_encode=yes&is_use_cascade=false&client_info=$info" | json uri
}

ws_uri="$(discover)"
python3 - "$ws_uri" <<'PY'
import base64, os, socket, ssl, struct, sys
uri = sys.argv[1]
hostport, _, path = uri.partition("/")
host, _, port = hostport.rpartition(":")
ctx = ssl.create_default_context()  # verifies the chain and the host name
with socket.create_connection((host, int(port or 443)), timeout=45) as raw, \
        ctx.wrap_socket(raw, server_hostname=host) as s:
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nUser-Agent: qorecho\r\n\r\n"
               % (path, hostport, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("websocket: no answer")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        sys.exit("websocket: upgrade refused")
    payload, mask = b"\x00\x08\x00qorecho", os.urandom(4)
    s.sendall(b"\x82" + bytes([0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
    s.settimeout(2)
    rest = head.split(b"\r\n\r\n", 1)[1]
    while len(rest) < 2 or len(rest) < 2 + (rest[1] & 0x7f):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("websocket: closed")
        rest += chunk
print("Websocket地址: %s : 正常" % hostport)
PY

bin_uri="$(discover -A SDK)"
bin_addr="${bin_uri%%/*}"
reply="$(printf '\x00\x08\x00qorecho' | ncat -w 30 "${bin_addr%:*}" "${bin_addr##*:}" | od -An -c | tr -d ' \n')"
echo "binary地址: $bin_addr : $([ -n "$reply" ] && echo 正常 || echo 不通)"

ip="$(get "$https/box/detect/get_network_addr" | sed -n 's/.*\["\([^"]*\)".*/\1/p')"
# ncat -u exits at the end of its input, often before the answer arrives:
# the shell's own UDP socket waits for it instead.
exec 3<>"/dev/udp/$ip/$udp_port"
printf 'qorecho' >&3
answer="$(timeout 5 head -c 7 <&3 || true)"
result="不通"
[ -n "$answer" ] && result="正常"
exec 3>&-
echo "udp地址: $ip:$udp_port : $result"
