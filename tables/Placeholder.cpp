// Intentionally empty until the first unit lands.
