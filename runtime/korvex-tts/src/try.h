// Unwraps a Result into a local reference, returning its error from the
// enclosing function: KORVEX_TRY(entry, find_tensor(file, name));
#pragma once

#define KORVEX_TRY(var, expr)                                     \
  auto var##_result = (expr);                                     \
  if (!var##_result) return std::move(var##_result).take_error(); \
  auto& var = *var##_result
