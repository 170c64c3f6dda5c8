// Intentionally empty: gives every area library at least one translation unit.
