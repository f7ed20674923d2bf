; keys.d: TWOFOLD's work file for the password and phone number items.
; KEYS holds one record per live user: the key text, which the index
; orders (equal keys kept), and the user's record number, 10 digits wide
; so that every 32-bit record number fits.
BEGIN SCHEMA
 1. KEYS
*thekey                  char           12   0
 usernum                 numeric i      10   0
END SCHEMA
