' make_shortcut.vbs LINK TARGET_FILE: makes the shortcut LINK from the target that TARGET_FILE
' holds as the manual writes it: a quoted program path, then its arguments.
Set shell = CreateObject("WScript.Shell")
Set files = CreateObject("Scripting.FileSystemObject")
target = Trim(files.OpenTextFile(WScript.Arguments(1)).ReadLine())
Set link = shell.CreateShortcut(files.GetAbsolutePathName(WScript.Arguments(0)))
If Left(target, 1) = """" Then
    ends = InStr(2, target, """")
    link.TargetPath = Mid(target, 2, ends - 2)
    link.Arguments = Trim(Mid(target, ends + 1))
Else
    link.TargetPath = target
End If
link.Save
