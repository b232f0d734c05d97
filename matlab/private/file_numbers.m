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
% spoils. (Comparisons, not isspace: a large file's text is 16 MB a block.)
space = text <= ' ';
low = find(text < ' ');
c = text(low);
space(low(c < char(9) | c > char(13))) = false;
start = find(~space & [true, space(1:end - 1)]);
finish = find(~space & [space(2:end), true]);
line = positions_after(low(c == char(10)), start);
bad = [];
reason = '';
ok = grammar(text, space, start, finish);
k = find(~ok, 1);
if ~isempty(k)
  bad = k;
  reason = sprintf('"%s" is not a number', text(start(k):min(finish(k), start(k) + 40)));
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
  reason = sprintf('"%s" is out of the range of doubles', text(start(k):min(finish(k), start(k) + 40)));
end
end

function ok = grammar(text, space, start, finish)
n = numel(start);
ok = true(1, n);
if n == 0
  return;
end
special = find(~space & (text < '0' | text > '9'));
c = text(special);
of = token_of(start, special);
is_sign = c == '+' | c == '-';
is_e = c == 'e' | c == 'E';
is_dot = c == '.';
ok(of(~(is_sign | is_e | is_dot))) = false;

% One exponent at most, neither first nor last; a sign only first or right
% after the exponent's letter; one dot at most, before the exponent.
expo = special(is_e);
t = of(is_e);
e_at = zeros(1, n);
e_at(t) = expo;
ok(t([false, diff(t) == 0])) = false;
ok(t(expo == start(t) | expo == finish(t))) = false;
sign = special(is_sign);
t = of(is_sign);
after_e = sign > 1 & (text(max(sign - 1, 1)) == 'e' | text(max(sign - 1, 1)) == 'E');
ok(t(sign ~= start(t) & ~after_e)) = false;
dot = special(is_dot);
t = of(is_dot);
ok(t([false, diff(t) == 0])) = false;
ok(t(e_at(t) > 0 & dot > e_at(t))) = false;

% At least one digit in the mantissa and in the exponent: what remains of
% either once its sign and dot are taken away.
has_e = e_at > 0;
mantissa_end = finish;
mantissa_end(has_e) = e_at(has_e) - 1;
dots = zeros(1, n);
dots(t) = 1;
leading = text(start) == '+' | text(start) == '-';
ok(mantissa_end - start + 1 - leading - dots < 1) = false;
e_sign = false(1, n);
e_sign(has_e) = text(min(e_at(has_e) + 1, numel(text))) == '+' | ...
                text(min(e_at(has_e) + 1, numel(text))) == '-';
ok(has_e & finish - e_at - e_sign < 1) = false;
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
