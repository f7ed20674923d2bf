BEGIN SCHEMA
 1. FLAGS
 flags                   bit flags       1   0
  ok              B(1)
  été             B(1)
  b2              B(1)
  b3              B(1)
  b4              B(1)
  b5              B(1)
  b6              B(1)
  b7              B(1)
END SCHEMA
