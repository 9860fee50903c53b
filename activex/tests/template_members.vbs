' Drives the control's template members from a script host, as a VBScript
' application would: Base64 strings in and out, caches filled from strings,
' 1:1 and 1:N from strings.
'
'   cscript //nologo template_members.vbs <folder of the .b64 fixtures>
'
' Prints one line per check and, last, the result line the test runner reads:
'   TAMSEK-TEST-RESULT template_members.vbs: PASSED (<n> checks)
Option Explicit

Dim checks, failures
checks = 0
failures = 0

Sub Check(name, ok, detail)
  checks = checks + 1
  If ok Then
    WScript.Echo "CHECK " & name & ": ok"
  Else
    failures = failures + 1
    WScript.Echo "CHECK " & name & ": FAILED (" & detail & ")"
  End If
End Sub

Function ReadText(path)
  Dim fso, f
  Set fso = CreateObject("Scripting.FileSystemObject")
  Set f = fso.OpenTextFile(path, 1)
  ReadText = Trim(f.ReadAll())
  f.Close
End Function

Dim folder, reg101, reg102, ver101, ver102
folder = WScript.Arguments(0)
reg101 = ReadText(folder & "\reg101.b64")
reg102 = ReadText(folder & "\reg102.b64")
ver101 = ReadText(folder & "\ver101.b64")
ver102 = ReadText(folder & "\ver102.b64")

Dim c
Set c = CreateObject("VXFPEngXControl.VXFPEngX")
Check "created by ProgID", IsObject(c), "no object"
' Splitting templates needs a started engine; without a sensor it starts with 2.
Dim started
started = c.InitEngine()
Check "InitEngine starts the engine", started = 0 Or started = 2, started

' A template string to an array and back.
Dim bytes, text
bytes = c.DecodeTemplate1(reg101)
Check "DecodeTemplate1 gives an array", IsArray(bytes), TypeName(bytes)
text = c.EncodeTemplate1(bytes)
Check "EncodeTemplate1 gives the string back", text = reg101, text

' The form switch between 1:N and one-to-one templates.
Dim oneToOne
oneToOne = reg101
Check "a registration template is not one-to-one", Not c.IsOneToOneTemplateStr(reg101), "true"
c.ModifyTemplateStr oneToOne, True
Check "ModifyTemplateStr changes the string", oneToOne <> reg101, "unchanged"
Check "the modified string is one-to-one", c.IsOneToOneTemplateStr(oneToOne), "false"
c.ModifyTemplateStr oneToOne, False
Check "switching back restores the string", oneToOne = reg101, oneToOne

' A cache filled from strings; identification from strings.
Dim h, added, score, processed, id
h = c.CreateFPCacheDB()
Check "CreateFPCacheDB gives a handle", h <> 0, h
added = c.AddRegTemplateStrToFPCacheDB(h, 101, reg101)
Check "finger 101 added", added = 1, added
added = c.AddRegTemplateStrToFPCacheDB(h, 102, reg102)
Check "finger 102 added", added = 1, added
score = 0
processed = 0
id = c.IdentificationFromStrInFPCacheDB(h, ver101, score, processed)
Check "a later impression of 101 is identified as 101", id = 101, id
Check "its score reaches the threshold", score >= c.Threshold, score
Check "the cache reports what it compared", processed >= 1 And processed <= 2, processed
id = c.IdentificationFromStrInFPCacheDB(h, ver102, score, processed)
Check "a later impression of 102 is identified as 102", id = 102, id
c.FreeFPCacheDB h
' A freed handle is refused: no identification, either as -1 or as an error.
On Error Resume Next
id = c.IdentificationFromStrInFPCacheDB(h, ver101, score, processed)
Dim refused
refused = (Err.Number <> 0) Or (id = -1)
Err.Clear
On Error GoTo 0
Check "a freed cache identifies nothing", refused, id

' One-to-one verification from strings.
Dim changed, regText
changed = False
regText = reg101
Check "VerFingerFromStr accepts the same finger", c.VerFingerFromStr(regText, ver101, False, changed), "false"
Check "VerScore reports the match", c.GetVerScore() >= c.Threshold, c.GetVerScore()
Check "VerFingerFromStr refuses another finger", Not c.VerFingerFromStr(regText, ver102, False, changed), "true"

c.EndEngine
Check "EndEngine stops the engine", Not c.EngineValid, "still valid"

If failures = 0 Then
  WScript.Echo "TAMSEK-TEST-RESULT template_members.vbs: PASSED (" & checks & " checks)"
Else
  WScript.Echo "TAMSEK-TEST-RESULT template_members.vbs: FAILED (" & failures & " of " & checks & " checks)"
End If
