function [values, line, bad, reason] = file_numbers(text)
%FILE_NUMBERS  The numbers of a text file's body, each with its line.
%   [VALUES, LINE, BAD, REASON] = FILE_NUMBERS(TEXT) splits TEXT (a character
%   row) into tokens at blanks and reads each as a decimal number of the
%   grammar [-+]?(digits with at most one '.', at least one digit)
%   ([eE][-+]?digits)?. VALUES (a column) holds them in order; LINE(k) is the
%   number of line breaks before token k (0 on TEXT's first line). BAD is the
%   index of the first token that is no such number, or whose value is
%   beyond the range of doubles (empty when all are numbers), and REASON says
%   which (the token quoted). VALUES is meaningful only when BAD is empty.
%
%   The host's scanner alone would take "--1" as 1, "1.5.3" as 1.5 and 0.3
%   and "NA" as a missing value, so the grammar is checked first, over the few
%   characters that are not digits: a large file costs a few bytes per
%   character.

text = reshape(text, 1, []);
% Blanks are the scanner's: space, tab, line break, vertical tab, form feed,
% carriage return; another control character is part of a token, which it
% spoils. (Comparisons, not isspace: a large file's text is 16 MB a block,
% and each pass over it counts.)
space = text <= ' ';
low = find(text < ' ');
c = text(low);
space(low(c < char(9) | c > char(13))) = false;
word = ~space;
start = find(word & [true, space(1:end - 1)]);
line = positions_after(low(c == char(10)), start);
bad = [];
reason = '';
k = find(~grammar(text, word, start), 1);
if ~isempty(k)
  bad = k;
  reason = sprintf('"%s" is not a number', token(text, space, start(k)));
  values = zeros(0, 1);
  return;
end
values = sscanf(text, '%f');
if numel(values) ~= numel(start)
  error('file_numbers:internal', 'file_numbers: %d numbers read of %d tokens', ...
        numel(values), numel(start));
end
k = find(~isfinite(values), 1);
if ~isempty(k)
  bad = k;
  reason = sprintf('"%s" is out of the range of doubles', token(text, space, start(k)));
end
end

function t = token(text, space, at)
% The token starting at AT, its first 40 characters.
last = min(numel(text), at + 39);
stop = find(space(at:last), 1);
if ~isempty(stop)
  last = at + stop - 2;
end
t = text(at:last);
end

function ok = grammar(text, word, start)
n = numel(start);
ok = true(1, n);
if n == 0
  return;
end
special = find(word & (text < '0' | text > '9'));
c = text(special);
of = token_of(start, special);
is_sign = c == '+' | c == '-';
is_e = c == 'e' | c == 'E';
is_dot = c == '.';
ok(of(~(is_sign | is_e | is_dot))) = false;

% One exponent at most; a sign only first or right after the exponent's
% letter; one dot at most, before the exponent.
expo = special(is_e);
t = of(is_e);
e_at = zeros(1, n);
e_at(t) = expo;
ok(t([false, diff(t) == 0])) = false;
sign = special(is_sign);
t = of(is_sign);
after_e = sign > 1 & (text(max(sign - 1, 1)) == 'e' | text(max(sign - 1, 1)) == 'E');
ok(t(sign ~= start(t) & ~after_e)) = false;
dot = special(is_dot);
t = of(is_dot);
ok(t([false, diff(t) == 0])) = false;
ok(t(e_at(t) > 0 & dot > e_at(t))) = false;

% A digit in the mantissa: with at most one dot and the signs in place,
% right after the sign, or after a dot there. A digit in the exponent:
% right after the letter and its sign (the rest are digits, by the above).
first = start + (text(start) == '+' | text(start) == '-');
% (Past the end of TEXT is no digit.)
last = numel(text);
digit = @(at) at <= last & text(min(at, last)) >= '0' & text(min(at, last)) <= '9';
ok(~(digit(first) | (text(min(first, last)) == '.' & digit(first + 1)))) = false;
has_e = find(e_at > 0);
e_digit = e_at(has_e) + 1;
e_sign = text(min(e_digit, last));
e_digit = e_digit + (e_digit <= last & (e_sign == '+' | e_sign == '-'));
ok(has_e(~digit(e_digit))) = false;
end

function t = token_of(start, at)
% The token holding each position AT (both lists increasing).
t = positions_after(start - 1, at);
end

function count = positions_after(marks, at)
% How many of MARKS lie before each position AT (both lists increasing):
% one merge of the two sorted lists.
[~, order] = sort([marks, at]);
is_mark = order <= numel(marks);
marks_so_far = cumsum(is_mark);
count = marks_so_far(~is_mark);
end
