[playlist]
File1=a.mp3
Title1=A
Length1=100
File2=http://radio.example/x
file3=C:\b.wav
NumberOfEntries=3
Version=2
