# Sourced by the scripts: what they share.

# The one thing the Windows build needs that no Debian package gives.
dotnet_missing="the .NET SDK (dotnet on PATH) is not installed. Only the Windows build needs it: it restores \
the Edge web view SDK from NuGet with it. The Linux build, run.sh and the Linux tests run without it. \
To build for Windows, install any current .NET SDK as \
https://learn.microsoft.com/dotnet/core/install/linux-debian says (Debian 12: Microsoft's package \
source, then apt-get install dotnet-sdk-8.0) and run again."

# Long steps with a sign of life: a step's output goes to its log, and while
# it runs a line says how far it is, so a slow machine never looks like a
# stuck one.

# Seconds between two lines of one step.
progress_interval=${SKELVANE_PROGRESS_SECONDS:-30}

# progress_state LOG: how far the step writing LOG is, in a few words.
progress_state() {
  local counted
  # ninja: "[12/171] Building ..."; ctest: " 12/300 Test  #12: ...".
  counted=$(grep -aoE '^\[[0-9]+/[0-9]+\]|^ *[0-9]+/[0-9]+ Test ' "$1" 2>/dev/null | tail -n 1)
  if [[ $counted =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    echo "step ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
  elif [[ $counted =~ ([0-9]+)/([0-9]+)\ Test ]]; then
    echo "${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} tests done"
  else
    # Anything else (apt, a configure): its last line, cut short.
    local last
    last=$(grep -av '^[[:space:]]*$' "$1" 2>/dev/null | tail -n 1 | tr -d '\r' | cut -c 1-100)
    echo "${last:-started}"
  fi
}

# progress_run LABEL LOG COMMAND...: runs COMMAND with its output in LOG and
# prints "LABEL: <how far> (N min)" every progress_interval seconds until it
# ends; returns COMMAND's status.
progress_run() {
  local label=$1 log=$2
  shift 2
  local status_file
  status_file=$(mktemp "${TMPDIR:-/tmp}/skelvane-progress.XXXXXX")
  rm -f "$status_file"
  (
    "$@" >"$log" 2>&1
    echo $? >"$status_file.tmp"
    mv "$status_file.tmp" "$status_file"
  ) &
  local runner=$! start=$SECONDS
  local next=$((SECONDS + progress_interval))
  while [ ! -e "$status_file" ]; do
    kill -0 "$runner" 2>/dev/null || break
    sleep 1
    if [ "$SECONDS" -ge "$next" ]; then
      echo "$label: $(progress_state "$log") ($(((SECONDS - start) / 60)) min)"
      next=$((SECONDS + progress_interval))
    fi
  done
  wait "$runner" 2>/dev/null
  local status=1
  [ -e "$status_file" ] && status=$(cat "$status_file")
  rm -f "$status_file" "$status_file.tmp"
  return "$status"
}

# settings_note TREE [ARG...]: on standard error, the build settings TREE keeps
# from an earlier configure with values other than their defaults and not
# given again in ARG (the -D arguments of this run): a cache keeps them, so a
# plain build or run would otherwise make or run the changed product unsaid.
settings_note() {
  local tree=$1 line name kept=()
  shift
  [ -s "$tree/non-default-settings.txt" ] || return 0
  while IFS= read -r line; do
    name=${line%%=*}
    [[ " $* " == *" -D$name="* || " $* " == *" -D$name:"* ]] && continue
    kept+=("$name=$(cut -c 1-60 <<<"${line#*=}")")
  done <"$tree/non-default-settings.txt"
  [ ${#kept[@]} -gt 0 ] || return 0
  {
    echo "note: $tree keeps build settings other than the defaults from an earlier configure:"
    printf '  %s\n' "${kept[@]}"
    echo "  (remove $tree, or give each again as -DNAME=<default>, to build the default client)"
  } >&2
}
