function r = colmap_within(count)
%COLMAP_WITHIN  0, 1, ..., COUNT(k) - 1 for each k in turn, as one row.
%   The place (from 0) of each element within its run, for runs of
%   COUNT(k) elements one after the other: a 2-D point's index within its
%   image, a track element's place within its track.

total = sum(count);
r = (1:total) - colmap_repeat(cumsum([0, count(1:end - 1)]), count) - 1;
end
