#!/usr/bin/env bash
# Reads the installer's shortcuts back with lnkinfo (liblnk-utils), a reader independent of the
# shell that wrote them, and checks what they start and where.
#
#   check_links.sh folders PREFIX
#       prints "Desktop=<path>", "Start Menu=<path>" and "Programs=<path>": the current user's
#       shell folders as the Wine prefix's registry (user.reg) names them, as paths on this machine.
#   check_links.sh check LINK...
#       checks that each link's local path is $LINK_TARGET and its working directory
#       $LINK_WORKING_FOLDER (by default the installer's; compared without regard to case, as
#       Windows compares paths).
#   check_links.sh installed PREFIX [start-menu|programs]
#       checks the Desktop link "ZUB.lnk" and the Start Menu link: "start-menu" (the default when
#       the Start Menu has a "programmes" folder) the link in "programmes\ZUB" and no "ZUB" folder
#       below the Programs folder; "programs" (the default otherwise) the link in "ZUB" below the
#       Programs folder and no "programmes" folder made. Flush the registry first (wineserver -w)
#       so that user.reg is current.
#
# Prints one line per link (and lnkinfo's output with LNKINFO_SHOW=1 or on failure); exits 1 when
# a check fails, 2 on a usage error.
set -euo pipefail

target=${LINK_TARGET:-"C:\\program files\\zub\\zub.exe"}
working_folder=${LINK_WORKING_FOLDER:-"C:\\program files\\zub\\"}
link_name='ZUB.lnk'
start_menu_sub_folder='programmes/ZUB'
programs_sub_folder='ZUB'

usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 3 { sub(/^# ?/, ""); print }' "$0" >&2
  exit 2
}

lower() { tr '[:upper:]' '[:lower:]'; }

# The value of one field of lnkinfo's "Link information" (the first occurrence).
lnk_field() {
  sed -n "s/^[[:space:]]*$2[[:space:]]*: //p" <<<"$1" | head -n 1
}

check_link() {
  local link=$1 info path folder
  if [ ! -f "$link" ]; then
    echo "FAIL: $link: no such file"
    return 1
  fi
  if ! info=$(lnkinfo "$link" 2>&1); then
    echo "FAIL: $link: lnkinfo cannot read it"
    printf '%s\n' "$info"
    return 1
  fi
  path=$(lnk_field "$info" 'Local path')
  folder=$(lnk_field "$info" 'Working directory')
  if [ "$(lower <<<"$path")" != "$(lower <<<"$target")" ] ||
     [ "$(lower <<<"$folder")" != "$(lower <<<"$working_folder")" ]; then
    echo "FAIL: $link: starts '$path' in '$folder', expected '$target' in '$working_folder'"
    printf '%s\n' "$info"
    return 1
  fi
  echo "ok: $link: starts '$path' in '$folder'"
  [ "${LNKINFO_SHOW:-0}" != 1 ] || printf '%s\n' "$info"
}

# A Windows path of the prefix ("C:\users\...") as a path here, through the prefix's drive links.
unix_path() {
  local prefix=$1 windows=$2 drive rest
  drive=$(lower <<<"${windows:0:2}")
  rest=${windows:2}
  printf '%s/dosdevices/%s%s\n' "$prefix" "$drive" "${rest//\\//}"
}

# One value of HKCU\...\Explorer\Shell Folders from the prefix's user.reg, unescaped.
shell_folder() {
  local prefix=$1 name=$2
  awk -v name="$name" '
    /^\[/ { inside = (tolower($0) ~ /^\[software\\\\microsoft\\\\windows\\\\currentversion\\\\explorer\\\\shell folders\]/) ; next }
    inside && index($0, "\"" name "\"=\"") == 1 {
      value = substr($0, length(name) + 5)
      sub(/"$/, "", value)
      gsub(/\\\\/, "\\", value)
      print value
      exit
    }' "$prefix/user.reg"
}

folder_of() {
  local value
  value=$(shell_folder "$1" "$2")
  if [ -z "$value" ]; then
    echo "FAIL: no \"$2\" in $1/user.reg" >&2
    return 1
  fi
  unix_path "$1" "$value"
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  folders)
    [ $# -eq 1 ] || usage
    echo "Desktop=$(folder_of "$1" Desktop)"
    echo "Start Menu=$(folder_of "$1" 'Start Menu')"
    echo "Programs=$(folder_of "$1" Programs)"
    ;;
  check)
    [ $# -ge 1 ] || usage
    status=0
    for link in "$@"; do check_link "$link" || status=1; done
    exit $status
    ;;
  installed)
    if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
    prefix=$1
    desktop=$(folder_of "$prefix" Desktop)
    start_menu=$(folder_of "$prefix" 'Start Menu')
    programs=$(folder_of "$prefix" Programs)
    expect=${2:-}
    if [ -z "$expect" ]; then
      if [ -d "$start_menu/programmes" ]; then expect=start-menu; else expect=programs; fi
    fi
    status=0
    check_link "$desktop/$link_name" || status=1
    case "$expect" in
      start-menu)
        check_link "$start_menu/$start_menu_sub_folder/$link_name" || status=1
        if [ -e "$programs/$programs_sub_folder" ]; then
          echo "FAIL: $programs/$programs_sub_folder exists beside programmes/ZUB"
          status=1
        fi
        ;;
      programs)
        check_link "$programs/$programs_sub_folder/$link_name" || status=1
        # One level only is ever created: no "programmes" folder appears.
        if [ -e "$start_menu/programmes" ]; then
          echo "FAIL: $start_menu/programmes exists"
          status=1
        fi
        ;;
      *) usage ;;
    esac
    exit $status
    ;;
  *) usage ;;
esac
