// The rolling statistics that pandas 3 computes differently from pandas 2 (variance, standard
// deviation, z-score, skew, kurtosis): their values come from pandas_ta's own formulas over the
// engine's pandas-2 window moments (indicator/pandas2.hpp), the same on every pandas.
#pragma once
#include "indicator/pandas2.hpp"
#include "rolling.hpp"
