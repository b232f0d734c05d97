function stop = ba_output_fcn(fcn, entry)
%BA_OUTPUT_FCN  The user's OutputFcn called with ENTRY of the history: true
%   to stop.
answer = fcn(entry);
if ~((islogical(answer) || isnumeric(answer)) && isscalar(answer) && isreal(answer) && ...
     ~isnan(answer))
  error('bundle_adjust:badOutputFcn', ...
        'bundle_adjust: the OutputFcn must return true or false, got a %s %s', ...
        ba_size_text(answer), class(answer));
end
stop = logical(answer);
end
