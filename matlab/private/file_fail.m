function file_fail(who, path, line, what, reason)
%FILE_FAIL  The error of a reader for a file that is not as its format says.
%   FILE_FAIL(WHO, PATH, LINE, WHAT, REASON) raises WHO:REASON (REASON
%   'badFile' when omitted) with the message "WHO: PATH, line LINE: WHAT".

if nargin < 5
  reason = 'badFile';
end
error([who ':' reason], '%s: %s, line %d: %s', who, path, line, what);
end
