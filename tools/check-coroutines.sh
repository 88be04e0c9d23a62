#!/usr/bin/env bash
# GCC 12 miscompiles two coroutine forms, so neither may appear:
#  - a temporary object built inside a co_await operand (a type's constructor or braces, a string
#    literal made into a QString, a lambda): GCC 12 destroys it twice, which corrupts the heap.
#    Name it in a local first and await that.
#  - a coroutine (a function or lambda returning a Task whose own body awaits or returns with
#    co_await/co_return) taking a reference parameter: the reference dangles after the first
#    suspension once the caller's temporary is gone. Take it by value.
# Fails, listing file:line, on each use in OstrelMac/, OstrelBridge/, tests/, tools/ and bench/.
# Comments and string contents are not scanned.
# Usage: check-coroutines.sh REPO_ROOT
set -euo pipefail
root="${1:?usage: check-coroutines.sh REPO_ROOT}"
root="${root%/}"

files=()
for d in OstrelMac OstrelBridge tests tools bench; do
  [ -d "$root/$d" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$root/$d" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done
[ "${#files[@]}" -eq 0 ] && exit 0

status=0
perl -e '
use strict;
use warnings;
my $root = shift @ARGV;
my $found = 0;

# Comments become spaces and string or character contents are dropped (quotes, prefixes and
# suffixes stay), so line numbers hold and nothing inside them matches.
sub clean {
    my ($s) = @_;
    my $out = "";
    my $n = length $s;
    my $i = 0;
    while ($i < $n) {
        my $c = substr($s, $i, 1);
        my $two = substr($s, $i, 2);
        if ($two eq "//") {
            while ($i < $n && substr($s, $i, 1) ne "\n") { $out .= " "; $i++; }
        } elsif ($two eq "/*") {
            while ($i < $n && substr($s, $i, 2) ne "*/") { $out .= substr($s, $i, 1) eq "\n" ? "\n" : " "; $i++; }
            $out .= "  "; $i += 2;
        } elsif ($c eq "R" && substr($s, $i + 1, 1) eq "\"" && substr($s, $i + 1) =~ /^"([^(\s]*)\(/) {
            my $delimiter = $1;
            my $end = index($s, ")$delimiter\"", $i);
            $end = $n - 1 if $end < 0;
            my $body = substr($s, $i, $end + length($delimiter) + 2 - $i);
            (my $lines = $body) =~ s/[^\n]//g;
            $out .= "\"\"" . $lines; $i = $end + length($delimiter) + 2;
        } elsif ($c eq "\"" || ($c eq "\x27" && $i > 0 && substr($s, $i - 1, 1) !~ /[0-9A-Fa-f]/)) {
            my $q = $c; $out .= $q; $i++;
            while ($i < $n && substr($s, $i, 1) ne $q) {
                $i++ if substr($s, $i, 1) eq "\\";
                $out .= "\n" if substr($s, $i, 1) eq "\n";
                $i++;
            }
            $out .= $q; $i++;
        } else {
            $out .= $c; $i++;
        }
    }
    return $out;
}

sub line_of { my ($text, $pos) = @_; return (substr($text, 0, $pos) =~ tr/\n//) + 1; }

# The end of the balanced group that opens at $pos (one of ( [ {), or -1.
sub close_of {
    my ($t, $pos) = @_;
    my $depth = 0;
    for (my $i = $pos; $i < length $t; $i++) {
        my $c = substr($t, $i, 1);
        if ($c =~ /[(\[{]/) { $depth++; }
        elsif ($c =~ /[)\]}]/) { $depth--; return $i if $depth == 0; }
    }
    return -1;
}

sub report {
    my ($file, $line, $what) = @_;
    (my $rel = $file) =~ s/^\Q$root\E\///;
    print "$rel:$line: $what\n";
    $found = 1;
}

for my $file (@ARGV) {
    open(my $fh, "<", $file) or next;
    local $/;
    my $text = clean(<$fh>);
    close $fh;

    # A temporary inside a co_await operand. co_await is a unary operator: its operand is the
    # postfix expression after it (names, member access, template arguments, calls, subscripts).
    while ($text =~ /\bco_await\b/g) {
        my $start = pos($text);
        my $i = $start;
        my $n = length $text;
        $i++ while $i < $n && substr($text, $i, 1) =~ /\s/;
        while ($i < $n) {
            my $c = substr($text, $i, 1);
            if ($c =~ /[\w"\x27]/) {
                if ($c eq "\"" || $c eq "\x27") { my $e = index($text, $c, $i + 1); $i = $e < 0 ? $n : $e + 1; }
                else { $i++; }
            } elsif ($c =~ /[(\[{]/) {
                my $e = close_of($text, $i);
                $i = $e < 0 ? $n : $e + 1;
            } elsif ($c eq "<" && substr($text, $i - 1, 1) =~ /\w/ && substr($text, $i, 2) ne "<<") {
                my ($depth, $j) = (0, $i);
                for (; $j < $n; $j++) {
                    my $d = substr($text, $j, 1);
                    last if $d eq ";" || $d eq "{";
                    $depth++ if $d eq "<";
                    if ($d eq ">") { $depth--; last if $depth == 0; }
                }
                last if $j >= $n || substr($text, $j, 1) ne ">";
                $i = $j + 1;
            } elsif (substr($text, $i, 2) eq "::" || substr($text, $i, 2) eq "->") {
                $i += 2;
            } elsif ($c eq ".") {
                $i++;
            } elsif ($c =~ /\s/) {
                # Whitespace ends the operand unless a postfix part follows it.
                my $j = $i;
                $j++ while $j < $n && substr($text, $j, 1) =~ /\s/;
                last unless substr($text, $j) =~ /^(?:[(\[.]|->|::)/;
                $i = $j;
            } else {
                last;
            }
        }
        my $operand = substr($text, $start, $i - $start);
        my $why;
        # Durations and time points of std::chrono have no destructor to run twice: allowed.
        (my $scanned = $operand) =~ s/\bstd::chrono::\w+\s*(?:<[^;(){}]*>)?\s*[({]/ /g;
        if ($scanned =~ /(?<![\w.>:])(?:\w+::)*([A-Z]\w*)\s*(?:<[^;(){}]*>)?\s*[({]/) {
            $why = "constructs a $1";
        } elsif ($scanned =~ /(?<![\w.>])std::(?!move\b|forward\b|as_const\b|ref\b|cref\b)(\w+(?:::\w+)*)\s*(?:<[^;(){}]*>)?\s*[({]/) {
            $why = "constructs a std::$1";
        } elsif ($scanned =~ /"\w+/ || $scanned =~ /\bQStringLiteral\b/) {
            $why = "makes a string object from a literal";
        } elsif ($scanned =~ /\[[^\[\]]*\]\s*(?:\(|\{|mutable|->)/) {
            $why = "builds a lambda";
        }
        report($file, line_of($text, $start), "co_await operand $why; name it in a local and await that") if $why;
    }

    # Coroutines with a reference parameter: Task-returning definitions (functions and lambdas)
    # whose own body, lambdas left out, uses co_await or co_return.
    my @coroutines;
    while ($text =~ /\b(?:QCoro::)?Task<[^;{}]*?>\s+([\w:~]+)\s*\(/g) {
        my $open = pos($text) - 1;
        push @coroutines, ["$1", $open];
    }
    while ($text =~ /\]\s*\(/g) {
        my $open = pos($text) - 1;
        my $close = close_of($text, $open);
        next if $close < 0;
        my $after = substr($text, $close + 1, 200);
        push @coroutines, ["lambda", $open] if $after =~ /^\s*(?:mutable\s*)?(?:noexcept\s*)?->\s*(?:QCoro::)?Task</;
    }
    for my $c (@coroutines) {
        my ($name, $open) = @$c;
        my $close = close_of($text, $open);
        next if $close < 0;
        my $params = substr($text, $open + 1, $close - $open - 1);
        my $rest = substr($text, $close + 1);
        next unless $rest =~ /^([^;{}]*)\{/; # a definition
        my $head = $1;
        next if $name ne "lambda" && $head =~ /->/; # a trailing return type belongs to something else
        my $body_open = $close + 1 + length($head);
        my $body_close = close_of($text, $body_open);
        next if $body_close < 0;
        my $body = substr($text, $body_open + 1, $body_close - $body_open - 1);
        # Leave out the bodies of lambdas inside it.
        my $own = "";
        my $k = 0;
        while ($body =~ /\]\s*(?:\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))?\s*(?:mutable\s*)?(?:noexcept\s*)?(?:->\s*[^{;]*)?\{/g) {
            my $lambda_open = pos($body) - 1;
            my $lambda_close = close_of($body, $lambda_open);
            last if $lambda_close < 0;
            $own .= substr($body, $k, $lambda_open - $k);
            $k = $lambda_close + 1;
            pos($body) = $k;
        }
        $own .= substr($body, $k);
        next unless $own =~ /\bco_(?:await|return|yield)\b/;
        my $depth = 0;
        my @parts = ("");
        for my $ch (split //, $params) {
            $depth++ if $ch =~ /[(<\[{]/;
            $depth-- if $ch =~ /[)>\]}]/;
            if ($ch eq "," && $depth == 0) { push @parts, ""; } else { $parts[-1] .= $ch; }
        }
        for my $p (@parts) {
            (my $decl = $p) =~ s/=.*//s;
            # Only the reference of the parameter itself counts, not one inside its template arguments.
            my $top = $decl;
            1 while $top =~ s/<[^<>]*>/ /g;
            1 while $top =~ s/\([^()]*\)/ /g;
            next unless $top =~ /&/;
            # A non-const lvalue reference cannot bind to a temporary: it names an object the
            # caller keeps (a service, or a value the caller waits for), like a pointer would.
            next unless $top =~ /&&/ || $top =~ /\bconst\b/;
            $decl =~ s/\s+/ /g; $decl =~ s/^ | $//g;
            report($file, line_of($text, $open), "coroutine $name takes \"$decl\" by reference; take it by value");
        }
    }
}
exit($found ? 1 : 0);
' "$root" "${files[@]}" || status=$?

if [ "$status" -ne 0 ]; then
  echo "check-coroutines: await only named locals, and give coroutines their parameters by value (GCC 12)" >&2
  exit 1
fi
