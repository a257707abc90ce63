# Shared by the theme tests: what a measuring tool's line says of a label's colours.
#   field NAME LINE          the value of NAME=... in LINE, where NAME starts the line or a word
#   text_of LINE             the text's colour of the line's drawn=#TEXT/#BACKGROUND
#   background_of LINE       the background's colour of the same
#   near HEX HEX             the two colours within a rendering's rounding of each other
#   not_near HEX HEX         the opposite
#   at_least A B             the number A is B or more
#   reddish HEX              red to the eye: its red well above its green and blue
# The name must start a word, so that "width" is not read out of "statuswidth=".
field() { sed -n "s/\(^\|.* \)$1=\([^ ]*\).*/\2/p" <<<"$2"; }
text_of() { field drawn "$1" | cut -d/ -f1; }
background_of() { field drawn "$1" | cut -d/ -f2; }
near() {
  local i d
  for i in 1 3 5; do
    d=$((16#${1:i:2} - 16#${2:i:2}))
    ((d >= -8 && d <= 8)) || return 1
  done
}
not_near() { ! near "$@"; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
reddish() { ((16#${1:1:2} >= 200 && 16#${1:1:2} - 16#${1:3:2} >= 120 && 16#${1:1:2} - 16#${1:5:2} >= 120)); }
