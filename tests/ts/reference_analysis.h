#pragma once
// A deliberately slow, step-by-step analysis of a cached transport stream,
// kept independent of ts/analysis.cpp so the two can be checked against each
// other. Same contract as Stream_AnalyseTimings.

#include "ts/analysis.h"
#include "ts/chunk_view.h"
#include "ts/restamp.h"

/// Returns 1 on success; 0 after a reported failure or a stop request.
int ReferenceAnalyseTimings(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host);
