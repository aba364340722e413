#!/usr/bin/env bash
# The program as it is installed: into a staging folder (DESTDIR) and as the
# Debian package. Each case is one CTest test:
#
#   stage   BUILD STAGE           cmake --install into STAGE with the prefix /usr
#   serve   STAGE                 the installed program serves a file and a sample
#   sdk     STAGE VERSION         an extension built through the installed .pc runs
#   menu    STAGE                 the menu's start serves a folder of the user's own
#   package BUILD OUT             cpack -G DEB into OUT, unpacked into OUT/root
#   contents OUT VERSION          the package holds what a user and an author need
#   desktop OUT                   desktop-file-validate passes, without hints
#   manual  OUT                   the manual page renders without a warning
#   lintian OUT                   lintian finds no error
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the installed program as a process ------------------------------------

# A port nobody listens on now, below the range the kernel hands out to
# clients, so that no outgoing connection takes it meanwhile.
free_port() {
    local listening=" " line port
    for table in /proc/net/tcp /proc/net/tcp6; do
        [ -r "$table" ] || continue
        while read -r _ local _ state _; do
            [ "$state" = 0A ] && listening+="$((16#${local##*:})) "
        done < <(tail -n +2 "$table")
    done
    for _ in $(seq 100); do
        port=$((20000 + RANDOM % 12000))
        [[ "$listening" == *" $port "* ]] || { echo "$port"; return; }
    done
    fail "no free port"
}

# One HTTP exchange on 127.0.0.1: sends $2 (printf escapes) to port $1,
# prints the answer up to the server's close.
exchange() {
    timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "$2" >&3 && cat <&3' _ "$1" "$2"
}

server_pid=""
stop_left_over() {
    [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
}
trap stop_left_over EXIT

# Starts a program ($2...) on Qt's offscreen platform, its output in
# server.out, and waits for the first record of its log, the file $1.
start_server() {
    local log=$1
    shift
    QT_QPA_PLATFORM=offscreen "$@" </dev/null >server.out 2>&1 &
    server_pid=$!
    for _ in $(seq 300); do
        if [ -f "$log" ] && [ "$(head -n 1 "$log")" = $'0,,Startup,,,\r' ]; then
            return
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat server.out >&2
    fail "the server did not start: $*"
}

# Sends SIGTERM and waits for the end; exit_status is then its exit status.
stop_server() {
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 300); do
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    exit_status=0
    wait "$server_pid" || exit_status=$?
    server_pid=""
}

expect_exit_0() {
    stop_server
    [ "$exit_status" = 0 ] || { cat server.out >&2; fail "exit status $exit_status after SIGTERM, expected 0"; }
}

# A fresh temp folder as the current folder, with a port file.
enter_site() {
    site=$(mktemp -d /tmp/dorvel-install.XXXXXX)
    trap 'stop_left_over; rm -rf "$site"' EXIT
    cd "$site"
    port=$(free_port)
    printf '%s\r\n' "$port" > HttpPort.txt
}

expect_answer() { # port, request, exact answer
    local answer
    answer=$(exchange "$1" "$2"; echo x)
    answer=${answer%x}
    [ "$answer" = "$3" ] || fail "request $(printf %q "$2") answered $(printf %q "$answer"), expected $(printf %q "$3")"
}

expect_answer_has() { # port, request, texts the answer must hold...
    local answer text
    answer=$(exchange "$1" "$2")
    shift 2
    for text in "$@"; do
        [[ "$answer" == *"$text"* ]] || fail "answer $(printf %q "$answer") lacks $(printf %q "$text")"
    done
}

case_stage() {
    local build=$1 stage=$2
    rm -rf "$stage"
    DESTDIR="$stage" "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
}

case_serve() {
    local stage=$1
    enter_site
    printf '<p>hello</p>' > index.htm
    mkdir cgi
    # As a user copies it: the installed link leads to the built sample.
    cp "$stage/usr/share/dorvel-server/extensions/echo.dll" cgi/
    cp "$stage/usr/share/dorvel-server/extensions/visits.dll" .

    start_server VOZAZAVED.TXT "$stage/usr/bin/dorvel-server"
    expect_answer "$port" 'GET /index.htm HTTP/1.0\r\n\r\n' \
        $'HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12\r\nContent:\r\n\r\n<p>hello</p>'
    expect_answer_has "$port" 'GET /cgi/echo.dll?a=1 HTTP/1.0\r\n\r\n' \
        $'HTTP/1.0 200 OK\r\n' $'Query: a=1\n' $'SCRIPT_NAME: echo.dll\n'
    expect_answer_has "$port" 'GET /visits.dll HTTP/1.0\r\n\r\n' $'HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n' 'visited 1 time<'
    expect_answer_has "$port" 'GET /visits.dll HTTP/1.0\r\n\r\n' 'visited 2 times<'
    # Every installed sample answers as a browser needs: a status line and a
    # head with its content's type.
    local sample
    for sample in "$stage"/usr/share/dorvel-server/extensions/*.dll; do
        cp "$sample" cgi/
        expect_answer_has "$port" "GET /cgi/$(basename "$sample") HTTP/1.0\r\n\r\n" $'HTTP/1.0 200 OK\r\nContent-Type: '
    done
    expect_exit_0

    [ "$(grep -c $'\r$' VOZAZAVED.TXT)" = 9 ] || fail "log: $(cat -A VOZAZAVED.TXT)"
    grep -qF ',cgi\echo.dll,a=1,,' VOZAZAVED.TXT || fail "log: $(cat -A VOZAZAVED.TXT)"
}

case_sdk() {
    local stage=$1 version=$2
    enter_site
    # The installed .pc names /usr; the sysroot puts the staging folder first.
    export PKG_CONFIG_PATH="$stage/usr/share/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_SYSROOT_DIR="$stage"
    [ "$(pkg-config --modversion dorvel-isapi)" = "$version" ] || fail "pkg-config --modversion dorvel-isapi"
    local cflags
    cflags=$(pkg-config --cflags dorvel-isapi)
    [[ "$cflags" == *"$stage/usr/include/dorvel"* ]] || fail "cflags $cflags"

    cat > hello.c <<'EOF'
#include <httpext.h>

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static const char page[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello from pkg-config\n";
    DWORD count = sizeof page - 1;
    ecb->WriteClient(ecb->ConnID, (LPVOID)page, &count, 0);
    return HSE_STATUS_SUCCESS;
}
EOF
    cp hello.c hello.cpp
    # The command an author types, strict, for C and for C++.
    # shellcheck disable=SC2086
    cc -shared -fPIC -Wall -Wextra -Werror $cflags -o hello.dll hello.c
    # shellcheck disable=SC2086
    c++ -shared -fPIC -Wall -Wextra -Werror $cflags -o hellocpp.dll hello.cpp

    start_server VOZAZAVED.TXT "$stage/usr/bin/dorvel-server"
    for name in hello.dll hellocpp.dll; do
        expect_answer "$port" "GET /$name HTTP/1.0\\r\\n\\r\\n" \
            $'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello from pkg-config\n'
    done
    expect_exit_0
}

case_menu() {
    local stage=$1 launcher="$1/usr/libexec/dorvel-server/start-from-menu"
    enter_site
    export HOME="$site/home"
    mkdir "$HOME"

    # A port file that is there is the user's: kept, and served from.
    mkdir "$HOME/DorvelServer"
    mv HttpPort.txt "$HOME/DorvelServer/"
    printf '<p>menu</p>' > "$HOME/DorvelServer/index.htm"
    # Started elsewhere, as a menu may start it.
    cd "$site"
    start_server "$HOME/DorvelServer/VOZAZAVED.TXT" "$launcher"
    expect_answer_has "$port" 'GET /index.htm HTTP/1.0\r\n\r\n' '<p>menu</p>'
    expect_exit_0
    cd "$HOME/DorvelServer"
    [ "$(cat HttpPort.txt)" = "$port"$'\r' ] || fail "the port file changed: $(cat -A HttpPort.txt)"
    [ ! -e "$HOME/VOZAZAVED.TXT" ] || fail "a log in the home folder"

    # A first start makes the folder, with a port an ordinary user can bind.
    rm -rf "$HOME/DorvelServer"
    cd "$site"
    start_server "$HOME/DorvelServer/VOZAZAVED.TXT" "$launcher"
    # Port 8080 may be taken on this machine: only where it starts is checked.
    stop_server
    [ "$(cat -A "$HOME/DorvelServer/HttpPort.txt")" = '8080^M$' ] || fail "first port file: $(cat -A "$HOME/DorvelServer/HttpPort.txt")"
}

# --- the package -----------------------------------------------------------

case_package() {
    local build=$1 out=$2
    rm -rf "$out"
    "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log" >&2; fail cpack; }
    deb=$(ls "$out"/*.deb)
    dpkg-deb -x "$deb" "$out/root"
}

the_deb() { ls "$1"/*.deb; }

case_contents() {
    local out=$1 version=$2 deb listing path
    deb=$(the_deb "$out")
    listing=$(dpkg-deb --contents "$deb" | awk '{print $6}')
    for path in \
        ./usr/bin/dorvel-server \
        ./usr/include/dorvel/httpext.h \
        ./usr/share/pkgconfig/dorvel-isapi.pc \
        ./usr/share/applications/dorvel-server.desktop \
        ./usr/share/icons/hicolor/64x64/apps/dorvel-server.png \
        ./usr/share/man/man1/dorvel-server.1.gz \
        ./usr/libexec/dorvel-server/start-from-menu \
        ./usr/share/doc/dorvel-server/copyright \
        ./usr/share/doc/dorvel-server/changelog.gz \
        ./usr/share/dorvel-server/extensions/{echo,visits,picture,form}.{c,dll} \
        ./usr/lib/dorvel-server/extensions/{echo,visits,picture,form}.dll; do
        grep -qxF "$path" <<<"$listing" || fail "the package lacks $path"
    done
    # Fixtures that fail on purpose, or write bare output for the tests, are
    # not samples.
    ! grep -qE '/(crash|throw|noentry|probe|binary|counter)\.' <<<"$listing" || fail "a test fixture in the package"
    [ "$(dpkg-deb -f "$deb" Package)" = dorvel-server ] || fail Package
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail Version
    # Computed from what the binaries link.
    [[ "$(dpkg-deb -f "$deb" Depends)" == *libqt6widgets6* ]] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
    # The links from share/ lead to the built samples.
    for sample in echo visits picture form; do
        file -L "$out/root/usr/share/dorvel-server/extensions/$sample.dll" | grep -q 'ELF.*shared object' \
            || fail "$sample.dll is no shared object"
    done
    # The icon's folder names its size.
    file "$out/root/usr/share/icons/hicolor/64x64/apps/dorvel-server.png" | grep -q '64 x 64' || fail "icon size"
}

case_desktop() {
    local entry=$1/root/usr/share/applications/dorvel-server.desktop report
    report=$(desktop-file-validate "$entry" 2>&1) || fail "$report"
    [ -z "$report" ] || fail "$report"
    grep -qx 'Exec=/usr/libexec/dorvel-server/start-from-menu' "$entry" || fail "Exec: $(grep Exec "$entry")"
    grep -qx 'Icon=dorvel-server' "$entry" || fail "Icon"
}

case_manual() {
    local page=$1/root/usr/share/man/man1/dorvel-server.1.gz report text
    report=$(gzip -dc "$page" | groff -ww -man -z -t 2>&1) || fail "$report"
    [ -z "$report" ] || fail "groff: $report"
    report=$(gzip -dc "$page" | groff -ww -man -Tutf8 -t 2>&1 >/dev/null)
    [ -z "$report" ] || fail "groff: $report"
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>&1) || fail "man -l: $text"
    for word in HttpPort.txt VOZAZAVED.TXT SIGTERM 'EXIT STATUS' dorvel-isapi --version /usr/share/dorvel-server/extensions; do
        [[ "$text" == *"$word"* ]] || fail "the manual page lacks $word"
    done
}

case_lintian() {
    local report
    report=$(lintian --fail-on error --tag-display-limit 0 "$(the_deb "$1")" 2>&1) || fail "$report"
    echo "$report"
}

command=$1
shift
"case_$command" "$@"
