function assert_error(call, id, part, label)
%ASSERT_ERROR  Assert that CALL() fails with identifier ID and a message holding PART.
%   ASSERT_ERROR(CALL, ID, PART, LABEL): LABEL names the case in the
%   failure's message. For tables of refused calls in the Octave tests.

err = [];
try
  call();
catch err
end
assert(~isempty(err), '%s: no error', label);
assert(strcmp(err.identifier, id), '%s: %s', label, err.message);
assert(~isempty(strfind(err.message, part)), '%s: %s', label, err.message);
end
