function t = ba_size_text(a)
%BA_SIZE_TEXT  The size of an array as messages show it: '2 x 7 x 3'.
t = sprintf('%d x ', size(a));
t = t(1:end - 3);
end
