#pragma once
// Host state of the decoder stand-in, for tests and benchmarks of its callers: the most
// picture buffers that one decoder had handed out and not yet had back at any moment.

// Since the process started or the last reset.
int mpp_dec_host_most_buffers_out();
void mpp_dec_host_reset_most_buffers_out();
