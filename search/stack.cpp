/*
 * Defines the table of node claims that all search threads share.
 */
#include "search/stack.h"

NodeClaim nodeClaims[params::kNodeClaimCount];
