# Prints what zsh offers on Tab for each LINE, one line each:
#   zsh -f complete.zsh COMPLETIONS_DIR LINE...
# An interactive zsh on a pseudo-terminal loads the completions from COMPLETIONS_DIR; its
# compadd is wrapped to write down the matches that completion adds.
zmodload zsh/zpty zsh/datetime
dir=$1
shift
matches=$(mktemp)
trap 'rm -f $matches' EXIT
zpty shell "zsh -f -i"
# Reads the shell's output until it prints MARK on a line of its own (at most 20 s).
await() {
  local seen chunk
  local deadline=$((EPOCHREALTIME + 20))
  while ((EPOCHREALTIME < deadline)); do
    if zpty -r -t shell chunk; then
      seen+=$chunk
      [[ $seen == *$1$'\r\n'* ]] && return 0
    else
      sleep 0.01
    fi
  done
  print -u2 "complete.zsh: zsh printed no $1"
  exit 1
}
zpty -w shell "PS1=''; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >> $matches; builtin compadd \"\$@\"; }"
zpty -w shell "echo READY"
await READY
integer n=0
for line in "$@"; do
  : > $matches
  zpty -w -n shell "$line"$'\t'
  # Ctrl-U drops the line typed; the mark tells that completion has ended.
  zpty -w shell $'\x15'"echo DONE$((++n))"
  await DONE$n
  print -r -- "$(grep -v '^$' $matches | sort -u | tr '\n' ' ' | sed 's/ $//')"
done
zpty -d shell
